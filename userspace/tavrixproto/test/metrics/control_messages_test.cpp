// Container groups and the collector's control messages: enumeration ranges,
// string maps, the typed-object oneof, required fields deep in a group, the
// numbering quirks of the control headers and the list of shell secrets.
#include "aggregation_context.pb.h"
#include "handshake.pb.h"
#include "profiling.pb.h"
#include "proto_wire_hex.h"
#include "secrets/secret_fields.h"
#include "secure.pb.h"
#include "tap.pb.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace tavrixproto;

using tvx_test::hex_of;

TEST(control_message_type, codes_are_one_to_forty_six_without_five_in_declared_order)
{
	for(int code = -1; code <= 48; ++code)
	{
		EXPECT_EQ(message_type_IsValid(code), code >= 1 && code <= 46 && code != 5) << code;
	}
	const google::protobuf::EnumDescriptor &type = *message_type_descriptor();
	std::vector<int> declared;
	for(int i = 0; i < type.value_count(); ++i)
	{
		declared.push_back(type.value(i)->number());
	}
	std::vector<int> expected = {1, 2, 4, 3, 6, 7, 8};
	for(int code = 9; code <= 46; ++code)
	{
		expected.push_back(code);
	}
	EXPECT_EQ(declared, expected);
	EXPECT_EQ(static_cast<int>(K8S_LOCAL_STATE), 46);
	EXPECT_EQ(static_cast<int>(SSH_CLOSE_CHANNEL), 7);
	EXPECT_EQ(static_cast<int>(SSH_DATA), 8);
}

struct enum_range
{
	const char *name;
	bool (*is_valid)(int);
	int first;
	int last;
};

const enum_range s_ranges[] = {
    {"congroup_event_type", congroup_event_type_IsValid, 1, 3},
    {"config_file_type", config_file_type_IsValid, 0, 3},
    {"command_line_content_type", command_line_content_type_IsValid, 1, 4},
    {"k8s_command_api_verb", k8s_command_api_verb_IsValid, 0, 1},
    {"k8s_command_api_resource", k8s_command_api_resource_IsValid, 0, 1},
    {"k8s_command_selector_operator", k8s_command_selector_operator_IsValid, 0, 1},
    {"k8s_command_response_type", k8s_command_response_type_IsValid, 0, 1},
};

TEST(control_enums, each_accepts_exactly_its_declared_range)
{
	for(const enum_range &r : s_ranges)
	{
		SCOPED_TRACE(r.name);
		for(int v = r.first - 2; v <= r.last + 2; ++v)
		{
			EXPECT_EQ(r.is_valid(v), v >= r.first && v <= r.last) << v;
		}
	}
	k8s_command_request command;
	EXPECT_EQ(command.response_type(), K8S_COMMAND_RESPONSE_TYPE_JSON);
	EXPECT_FALSE(command.has_response_type());
	EXPECT_EQ(command.field_selectors_size(), 0);

	config_file file;
	EXPECT_EQ(file.type(), TVAGENT_AUTO_YAML);
	command_line_response response;
	EXPECT_EQ(response.content_type(), CLI_HTML_TEXT);
	congroup_update_event event;
	EXPECT_EQ(event.type(), ADDED);
	EXPECT_FALSE(event.has_type());
}

// A tag entry of container_group field 3: key 1, value 2, each optional.
std::string tag_entry(const std::string &key_and_value_bytes)
{
	std::string body = tvx_test::from_hex(key_and_value_bytes);
	return std::string("\x1A", 1) + static_cast<char>(body.size()) + body;
}

TEST(control_maps, later_entry_with_the_same_key_wins_and_missing_parts_read_empty)
{
	// {a: 1}, {a: 2}, {key b only}, {value only}
	std::string wire = tag_entry("0A 01 61 12 01 31") + tag_entry("0A 01 61 12 01 32") +
	                   tag_entry("0A 01 62") + tag_entry("12 01 33");
	container_group group;
	ASSERT_TRUE(group.ParseFromString(wire));
	ASSERT_EQ(group.tags().size(), 3u);
	EXPECT_EQ(group.tags().at("a"), "2");
	EXPECT_EQ(group.tags().at("b"), "");
	EXPECT_EQ(group.tags().at(""), "3");
}

TEST(control_maps, deterministic_output_is_sorted_and_merge_goes_by_key)
{
	container_group group;
	(*group.mutable_tags())["zeta"] = "1";
	(*group.mutable_tags())["alpha"] = "2";
	(*group.mutable_tags())["mid"] = "3";
	std::string out;
	{
		google::protobuf::io::StringOutputStream sink(&out);
		google::protobuf::io::CodedOutputStream coded(&sink);
		coded.SetSerializationDeterministic(true);
		group.SerializePartialToCodedStream(&coded);
	}
	EXPECT_EQ(tvx_test::to_hex(out), "1A 0A 0A 05 61 6C 70 68 61 12 01 32 "
	                                 "1A 08 0A 03 6D 69 64 12 01 33 "
	                                 "1A 09 0A 04 7A 65 74 61 12 01 31");

	container_group update;
	(*update.mutable_tags())["mid"] = "new";
	(*update.mutable_tags())["omega"] = "4";
	group.MergeFrom(update);
	EXPECT_EQ(group.tags().size(), 4u);
	EXPECT_EQ(group.tags().at("mid"), "new");
	EXPECT_EQ(group.tags().at("zeta"), "1");
}

TEST(control_maps, label_selector_entries_read_like_tags)
{
	K8SLabelSelector selector;
	// match_labels {app: web}, then one requirement.
	ASSERT_TRUE(selector.ParseFromString(tvx_test::from_hex(
	    "0A 0A 0A 03 61 70 70 12 03 77 65 62 12 0A 0A 01 6B 12 02 49 6E 1A 01 76")));
	EXPECT_EQ(selector.match_labels().at("app"), "web");
	ASSERT_EQ(selector.match_expressions_size(), 1);
	EXPECT_EQ(selector.match_expressions(0).match_operator(), "In");
	K8SLabelSelectorRequirement incomplete;
	incomplete.set_key("k");
	EXPECT_FALSE(incomplete.IsInitialized());
}

TEST(control_oneof, last_member_on_the_wire_wins)
{
	k8s_persistentvolume pv;
	pv.mutable_common()->set_name("v");
	pv.mutable_common()->set_uid("u1");
	k8s_pod pod;
	pod.mutable_common()->set_name("p");
	pod.mutable_common()->set_uid("u2");
	k8s_type pv_holder;
	*pv_holder.mutable_pv() = pv;
	k8s_type pod_holder;
	*pod_holder.mutable_pod() = pod;

	k8s_type parsed;
	ASSERT_TRUE(
	    parsed.ParseFromString(pv_holder.SerializeAsString() + pod_holder.SerializeAsString()));
	EXPECT_EQ(parsed.type_list_case(), k8s_type::kPod);
	EXPECT_FALSE(parsed.has_pv());
	EXPECT_EQ(parsed.pod().common().uid(), "u2");
	EXPECT_EQ(hex_of(parsed), hex_of(pod_holder));
}

TEST(control_oneof, the_same_member_twice_merges)
{
	k8s_type first;
	first.mutable_pv()->mutable_common()->set_name("v");
	first.mutable_pv()->set_storage(10);
	k8s_type second;
	second.mutable_pv()->mutable_common()->set_uid("u");
	second.mutable_pv()->mutable_status()->set_phase(PERSISTENT_VOLUME_PHASE_BOUND);

	k8s_type parsed;
	ASSERT_TRUE(parsed.ParseFromString(first.SerializePartialAsString() +
	                                   second.SerializePartialAsString()));
	EXPECT_EQ(parsed.pv().common().name(), "v");
	EXPECT_EQ(parsed.pv().common().uid(), "u");
	EXPECT_EQ(parsed.pv().storage(), 10u);
	EXPECT_EQ(parsed.pv().status().phase(), PERSISTENT_VOLUME_PHASE_BOUND);

	k8s_type merged(first);
	merged.MergeFrom(second);
	EXPECT_EQ(hex_of(merged), hex_of(parsed));
}

TEST(control_oneof, switching_member_and_empty_states)
{
	k8s_type object;
	EXPECT_TRUE(object.IsInitialized());
	EXPECT_EQ(hex_of(object), "");
	object.mutable_sc()->set_provisioner("x");
	object.mutable_pvc();
	EXPECT_FALSE(object.has_sc());
	EXPECT_EQ(object.sc().reclaim_policy(), STORAGE_CLASS_RECLAIM_POLICY_DELETE);
	EXPECT_EQ(object.pvc().status().phase(), PERSISTENT_VOLUME_CLAIM_PHASE_PENDING);
	object.mutable_cj();
	object.set_allocated_pod(nullptr);
	EXPECT_EQ(object.type_list_case(), k8s_type::TYPE_LIST_NOT_SET);
	// Only the member that is set is checked: an empty claim lacks its header.
	object.mutable_pvc();
	EXPECT_FALSE(object.IsInitialized());
}

// A pod lacking its header's uid, wrapped ever deeper, fails every level.
struct enclosing_case
{
	const char *name;
	std::function<google::protobuf::Message *(const container_group &)> wrap;
	const char *missing;
};

const enclosing_case s_enclosing[] = {
    {"container_group", [](const container_group &g) { return new container_group(g); },
     "k8s_object.pod.common.uid"},
    {"congroup_update_event",
     [](const container_group &g)
     {
	     auto *e = new congroup_update_event;
	     e->set_type(UPDATED);
	     *e->mutable_object() = g;
	     return e;
     },
     "object.k8s_object.pod.common.uid"},
    {"orchestrator_events",
     [](const container_group &g)
     {
	     auto *e = new orchestrator_events;
	     congroup_update_event *event = e->add_events();
	     event->set_type(ADDED);
	     *event->mutable_object() = g;
	     return e;
     },
     "events[0].object.k8s_object.pod.common.uid"},
    {"orchestrator_state_t",
     [](const container_group &g)
     {
	     auto *s = new orchestrator_state_t;
	     *s->add_groups() = g;
	     return s;
     },
     "groups[0].k8s_object.pod.common.uid"},
    {"metrics",
     [](const container_group &g)
     {
	     auto *m = new metrics;
	     m->set_timestamp_ns(1);
	     m->set_machine_id("m");
	     *m->mutable_global_orchestrator_state()->add_groups() = g;
	     return m;
     },
     "global_orchestrator_state.groups[0].k8s_object.pod.common.uid"},
};

TEST(control_required, incomplete_pod_header_fails_every_enclosing_message)
{
	container_group group;
	group.mutable_uid()->set_kind("k8s_pod");
	group.mutable_k8s_object()->mutable_pod()->mutable_common()->set_name("p");
	for(const enclosing_case &c : s_enclosing)
	{
		SCOPED_TRACE(c.name);
		std::unique_ptr<google::protobuf::Message> message(c.wrap(group));
		EXPECT_EQ(message->InitializationErrorString(), c.missing);
		const std::string bytes = message->SerializePartialAsString();
		std::unique_ptr<google::protobuf::Message> parsed(message->New());
		{
			google::protobuf::LogSilencer quiet;
			EXPECT_FALSE(parsed->ParseFromString(bytes));
		}
		EXPECT_TRUE(parsed->ParsePartialFromString(bytes));
	}
	group.mutable_k8s_object()->mutable_pod()->mutable_common()->set_uid("u");
	for(const enclosing_case &c : s_enclosing)
	{
		std::unique_ptr<google::protobuf::Message> message(c.wrap(group));
		EXPECT_TRUE(message->IsInitialized()) << c.name;
	}
}

struct quirk_case
{
	const char *name;
	std::function<std::string()> encode;
	const char *hex;
};

const quirk_case s_quirks[] = {
    {"dump_start_token_is_field_6",
     []
     {
	     dump_request_start m;
	     m.set_token("t");
	     return m.SerializePartialAsString();
     },
     "32 01 74"},
    {"dump_stop_token_is_field_4",
     []
     {
	     dump_request_stop m;
	     m.set_token("t");
	     return m.SerializePartialAsString();
     },
     "22 01 74"},
    {"dump_response_in_number_order",
     []
     {
	     dump_response m;
	     m.set_final_size_bytes(1);
	     m.set_chunk_no(2);
	     m.set_token("t");
	     m.set_content(std::string("\0\xFF", 2));
	     m.set_final_chunk(false);
	     return m.SerializePartialAsString();
     },
     "22 02 00 FF 32 01 74 38 02 40 00 50 01"},
    {"live_logs_request_uid_is_field_1",
     []
     {
	     live_logs_start_request m;
	     m.set_live_logs_stream_uid("s");
	     return m.SerializePartialAsString();
     },
     "0A 01 73"},
    {"live_logs_response_uid_is_field_3",
     []
     {
	     live_logs_response m;
	     m.set_live_logs_stream_uid("s");
	     return m.SerializePartialAsString();
     },
     "1A 01 73"},
    {"negative_exit_status_is_ten_bytes",
     []
     {
	     ssh_data m;
	     m.set_exit_status(-1);
	     return m.SerializePartialAsString();
     },
     "38 FF FF FF FF FF FF FF FF FF 01"},
    {"exit_status_zero_set_is_written",
     []
     {
	     ssh_data m;
	     m.set_exit_status(0);
	     return m.SerializePartialAsString();
     },
     "38 00"},
    {"batch_response_uid_declared_second_is_field_2",
     []
     {
	     k8s_command_batch_response m;
	     m.set_k8s_command_batch_request_uid("b");
	     m.add_responses()->set_timestamp_ns(1);
	     return m.SerializePartialAsString();
     },
     "0A 02 08 01 12 01 62"},
    {"command_verb_get_is_still_written",
     []
     {
	     k8s_command_request m;
	     m.set_verb(K8S_COMMAND_API_VERB_GET);
	     m.set_resource(K8S_COMMAND_API_RESOURCE_POD);
	     return m.SerializePartialAsString();
     },
     "08 00 10 00"},
    {"metadata_customer_id_is_field_19",
     []
     {
	     k8s_metadata m;
	     m.set_customer_id("c");
	     m.set_index(1);
	     return m.SerializePartialAsString();
     },
     "10 01 9A 01 01 63"},
    {"raw_prometheus_index_declared_last",
     []
     {
	     raw_prometheus_metrics m;
	     m.set_index(1);
	     m.set_timestamp_ns(2);
	     m.add_prometheus();
	     return m.SerializePartialAsString();
     },
     "08 02 12 00 18 01"},
};

TEST(control_quirks, numbers_as_the_collector_expects)
{
	for(const quirk_case &c : s_quirks)
	{
		EXPECT_EQ(tvx_test::to_hex(c.encode()), c.hex) << c.name;
	}
	ssh_data back;
	ASSERT_TRUE(
	    back.ParsePartialFromString(tvx_test::from_hex("38 FF FF FF FF FF FF FF FF FF 01")));
	EXPECT_EQ(back.exit_status(), -1);
	ssh_data unset;
	EXPECT_FALSE(unset.has_exit_status());
}

// Presence, not content, decides completeness, and a present field is written
// also at its default value.
struct presence_case
{
	const char *name;
	std::function<std::unique_ptr<google::protobuf::Message>()> build;
	// InitializationErrorString(): empty when the message is complete.
	const char *missing;
	const char *hex;
};

template <typename T>
std::function<std::unique_ptr<google::protobuf::Message>()> built(std::function<void(T &)> fill)
{
	return [fill]
	{
		auto message = std::make_unique<T>();
		fill(*message);
		return message;
	};
}

void fill_cli_response(command_line_response &m)
{
	m.set_key("k");
	m.set_content_type(CLI_JSON);
	m.set_machine_id("m");
	m.set_customer_id("c");
}

const presence_case s_presence[] = {
    {"permissions_all_false_are_written",
     built<command_line_permissions>(
         [](command_line_permissions &m)
         {
	         m.set_agent_status(false);
	         m.set_agent_internal_diagnostics(false);
	         m.set_network_calls_to_remote_pods(false);
	         m.set_view_configuration(false);
	         m.set_view_sensitive_configuration(false);
         }),
     "", "08 00 10 00 18 00 20 00 28 00"},
    {"permissions_none_set", built<command_line_permissions>([](command_line_permissions &) {}), "",
     ""},
    {"cli_request_without_permissions",
     built<command_line_request>(
         [](command_line_request &m)
         {
	         m.set_key("k");
	         m.set_command("c");
         }),
     "", "0A 01 6B 12 01 63"},
    {"cli_response_with_empty_response",
     built<command_line_response>(
         [](command_line_response &m)
         {
	         fill_cli_response(m);
	         m.set_response("");
         }),
     "", "0A 01 6B 10 02 1A 00 22 01 6D 2A 01 63"},
    {"cli_response_response_never_set", built<command_line_response>(fill_cli_response), "response",
     "0A 01 6B 10 02 22 01 6D 2A 01 63"},
    {"net_port_target_zero",
     built<congroup_net_port>(
         [](congroup_net_port &m)
         {
	         m.set_port(80);
	         m.set_target_port(0);
         }),
     "", "08 50 10 00"},
    {"net_port_without_target",
     built<congroup_net_port>([](congroup_net_port &m) { m.set_port(80); }), "target_port",
     "08 50"},
    {"net_port_zero_node_and_published_ports_are_written",
     built<congroup_net_port>(
         [](congroup_net_port &m)
         {
	         m.set_port(1);
	         m.set_target_port(2);
	         m.set_node_port(0);
	         m.set_published_port(0);
         }),
     "", "08 01 10 02 20 00 28 00"},
    {"new_event_lacks_type_and_object",
     built<congroup_update_event>([](congroup_update_event &) {}), "type, object", ""},
    {"removed_event_with_only_a_uid",
     built<congroup_update_event>(
         [](congroup_update_event &m)
         {
	         m.set_type(REMOVED);
	         m.mutable_object()->mutable_uid()->set_id("p");
         }),
     "", "08 02 1A 05 0A 03 12 01 70"},
    {"added_set_explicitly_is_written",
     built<congroup_update_event>(
         [](congroup_update_event &m)
         {
	         m.set_type(ADDED);
	         m.mutable_object();
         }),
     "", "08 01 1A 00"},
    {"empty_orchestrator_events", built<orchestrator_events>([](orchestrator_events &) {}), "", ""},
    {"heartbeat_without_streams",
     built<live_logs_heartbeat_request>([](live_logs_heartbeat_request &) {}), "", ""},
    {"heartbeat_keeps_duplicates_in_order",
     built<live_logs_heartbeat_request>(
         [](live_logs_heartbeat_request &m)
         {
	         m.add_live_logs_stream_uid("b");
	         m.add_live_logs_stream_uid("a");
	         m.add_live_logs_stream_uid("b");
         }),
     "", "0A 01 62 0A 01 61 0A 01 62"},
    {"start_request_previous_false_is_written",
     built<live_logs_start_request>(
         [](live_logs_start_request &m)
         {
	         m.set_live_logs_stream_uid("s");
	         m.set_previous(false);
         }),
     "", "0A 01 73 28 00"},
    {"live_logs_response_without_stream",
     built<live_logs_response>(
         [](live_logs_response &m)
         {
	         m.set_timestamp_ns(1);
	         m.set_index(2);
         }),
     "live_logs_stream_uid", "08 01 10 02"},
    {"terminate_with_empty_stream_is_complete",
     built<live_logs_terminate_request>([](live_logs_terminate_request &m)
                                        { m.set_live_logs_stream_uid(""); }),
     "", "0A 00"},
    {"config_file_first_type_set_is_written_as_zero",
     built<config_file>([](config_file &m) { m.set_type(TVAGENT_AUTO_YAML); }), "", "18 00"},
    {"config_data_keeps_files_of_the_same_name",
     built<config_data>(
         [](config_data &m)
         {
	         m.add_config_files()->set_name("f");
	         m.add_config_files()->set_name("f");
         }),
     "", "0A 03 0A 01 66 0A 03 0A 01 66"},
    {"local_state_with_empty_state",
     built<k8s_local_state>(
         [](k8s_local_state &m)
         {
	         m.mutable_local_kubernetes();
	         m.set_last_updated_ns(1);
         }),
     "", "0A 00 10 01"},
    {"local_state_without_state",
     built<k8s_local_state>([](k8s_local_state &m) { m.set_last_updated_ns(1); }),
     "local_kubernetes", "10 01"},
    {"command_response_with_only_a_time",
     built<k8s_command_response>([](k8s_command_response &m) { m.set_timestamp_ns(1); }), "",
     "08 01"},
    {"command_request_verb_and_resource_only",
     built<k8s_command_request>(
         [](k8s_command_request &m)
         {
	         m.set_verb(K8S_COMMAND_API_VERB_LIST);
	         m.set_resource(K8S_COMMAND_API_RESOURCE_POD);
         }),
     "", "08 01 10 00"},
    {"shell_data_with_only_header_and_token",
     built<ssh_data>(
         [](ssh_data &m)
         {
	         m.set_timestamp_ns(1);
	         m.set_machine_id("m");
	         m.set_token("t");
         }),
     "", "08 01 12 01 6D 22 01 74"},
    {"update_request_is_its_header",
     built<auto_update_request>(
         [](auto_update_request &m)
         {
	         m.set_timestamp_ns(1);
	         m.set_machine_id("m");
         }),
     "", "08 01 12 01 6D"},
    {"shutdown_report_keeps_line_breaks",
     built<dirty_shutdown_report>(
         [](dirty_shutdown_report &m)
         {
	         m.set_timestamp_ns(1);
	         m.set_machine_id("m");
	         m.set_log("a\nb");
         }),
     "", "08 01 12 01 6D 22 03 61 0A 62"},
    {"shutdown_report_without_log",
     built<dirty_shutdown_report>(
         [](dirty_shutdown_report &m)
         {
	         m.set_timestamp_ns(1);
	         m.set_machine_id("m");
         }),
     "log", "08 01 12 01 6D"},
    {"prometheus_report_without_entries",
     built<raw_prometheus_metrics>(
         [](raw_prometheus_metrics &m)
         {
	         m.set_timestamp_ns(1);
	         m.set_index(1);
         }),
     "", "08 01 18 01"},
    {"empty_group_and_uid_write_nothing", built<container_group>([](container_group &) {}), "", ""},
};

TEST(control_presence, completeness_follows_presence_and_present_defaults_are_written)
{
	for(const presence_case &c : s_presence)
	{
		SCOPED_TRACE(c.name);
		std::unique_ptr<google::protobuf::Message> message = c.build();
		EXPECT_EQ(message->InitializationErrorString(), c.missing);
		EXPECT_EQ(message->IsInitialized(), std::string(c.missing).empty());
		EXPECT_EQ(hex_of(*message), c.hex);
	}
}

TEST(control_presence, unset_fields_read_their_defaults_without_presence)
{
	command_line_response response;
	EXPECT_EQ(response.content_type(), CLI_HTML_TEXT);
	response.set_content_type(CLI_ERROR);
	response.Clear();
	EXPECT_EQ(response.content_type(), CLI_HTML_TEXT);
	EXPECT_FALSE(response.has_content_type());

	command_line_request request;
	EXPECT_FALSE(request.has_permissions());
	EXPECT_FALSE(request.permissions().view_sensitive_configuration());

	congroup_update_event event;
	EXPECT_EQ(event.type(), ADDED);
	EXPECT_FALSE(event.has_type());

	container_group group;
	EXPECT_EQ(group.uid().kind(), "");
	EXPECT_EQ(group.uid().id(), "");
	EXPECT_FALSE(group.has_uid());

	k8s_command_request command;
	EXPECT_EQ(command.response_type(), K8S_COMMAND_RESPONSE_TYPE_JSON);
	EXPECT_FALSE(command.has_response_type());
	EXPECT_EQ(command.field_selectors_size(), 0);

	config_file file;
	EXPECT_EQ(file.type(), TVAGENT_AUTO_YAML);
	EXPECT_FALSE(file.has_type());
	EXPECT_FALSE(config_file_type_IsValid(-1));
	EXPECT_FALSE(config_file_type_IsValid(4));
}

// An enumeration number the schema does not declare leaves a required field
// unset: the checked parse fails, the partial one keeps the number and writes
// it back after the declared fields.
struct undeclared_case
{
	const char *name;
	std::function<std::unique_ptr<google::protobuf::Message>()> make;
	const char *input;
	const char *rewritten;
};

const undeclared_case s_undeclared[] = {
    {"event_type_seven", [] { return std::make_unique<congroup_update_event>(); }, "08 07 1A 00",
     "1A 00 08 07"},
    {"cli_content_type_zero", [] { return std::make_unique<command_line_response>(); },
     "0A 01 6B 10 00 1A 00 22 01 6D 2A 01 63", "0A 01 6B 1A 00 22 01 6D 2A 01 63 10 00"},
    {"cli_content_type_five", [] { return std::make_unique<command_line_response>(); },
     "0A 01 6B 10 05 1A 00 22 01 6D 2A 01 63", "0A 01 6B 1A 00 22 01 6D 2A 01 63 10 05"},
};

TEST(control_presence, undeclared_enumeration_numbers_fail_the_checked_parse)
{
	for(const undeclared_case &c : s_undeclared)
	{
		SCOPED_TRACE(c.name);
		const std::string input = tvx_test::from_hex(c.input);
		std::unique_ptr<google::protobuf::Message> checked = c.make();
		{
			google::protobuf::LogSilencer quiet;
			EXPECT_FALSE(checked->ParseFromString(input));
		}
		std::unique_ptr<google::protobuf::Message> partial = c.make();
		ASSERT_TRUE(partial->ParsePartialFromString(input));
		EXPECT_FALSE(partial->IsInitialized());
		EXPECT_EQ(hex_of(*partial), c.rewritten);
	}
	congroup_update_event event;
	ASSERT_TRUE(event.ParsePartialFromString(tvx_test::from_hex("08 07 1A 00")));
	EXPECT_EQ(event.type(), ADDED);
	EXPECT_FALSE(event.has_type());
}

TEST(control_required, control_headers_and_requests)
{
	dump_response keep_alive;
	keep_alive.set_timestamp_ns(1);
	keep_alive.set_machine_id("m");
	keep_alive.set_token("t");
	EXPECT_TRUE(keep_alive.IsInitialized());

	ssh_open_channel open;
	open.set_timestamp_ns(1);
	open.set_machine_id("m");
	open.set_token("t");
	EXPECT_EQ(open.InitializationErrorString(), "user");
	open.set_user("root");
	EXPECT_TRUE(open.IsInitialized());

	k8s_command_batch_request batch;
	batch.set_k8s_command_batch_request_uid("b");
	EXPECT_TRUE(batch.IsInitialized());
	k8s_command_request *request = batch.add_requests();
	request->set_verb(K8S_COMMAND_API_VERB_LIST);
	request->set_resource(K8S_COMMAND_API_RESOURCE_EVENT);
	request->add_field_selectors()->set_item_operator(K8S_COMMAND_SELECTOR_OPERATOR_EQUALS);
	EXPECT_EQ(batch.InitializationErrorString(), "requests[0].field_selectors[0].name");

	// A verb of 2 is not stored; a partial parse keeps it and writes it back.
	k8s_command_request bad;
	google::protobuf::LogSilencer quiet;
	EXPECT_FALSE(bad.ParseFromString(tvx_test::from_hex("08 02 10 01")));
	ASSERT_TRUE(bad.ParsePartialFromString(tvx_test::from_hex("08 02 10 01")));
	EXPECT_FALSE(bad.has_verb());
	EXPECT_EQ(hex_of(bad), "10 01 08 02");

	config_file file;
	ASSERT_TRUE(file.ParseFromString(tvx_test::from_hex("18 09")));
	EXPECT_FALSE(file.has_type());
	EXPECT_EQ(hex_of(file), "18 09");
}

TEST(control_secrets, the_shell_secrets_are_listed_and_exist)
{
	const google::protobuf::Descriptor &open = *ssh_open_channel::descriptor();
	for(const std::string &name : secret_field_names())
	{
		const google::protobuf::FieldDescriptor *field =
		    google::protobuf::DescriptorPool::generated_pool()->FindFieldByName(name);
		ASSERT_NE(field, nullptr) << name;
		EXPECT_EQ(field->cpp_type(), google::protobuf::FieldDescriptor::CPPTYPE_STRING)
		    << name;
		EXPECT_TRUE(is_secret_field(*field)) << name;
	}
	EXPECT_EQ(secret_field_names().size(), 3u);
	EXPECT_TRUE(is_secret_field(*open.FindFieldByName("password")));
	EXPECT_TRUE(is_secret_field(*open.FindFieldByName("key")));
	EXPECT_TRUE(is_secret_field(*open.FindFieldByName("passphrase")));
	EXPECT_FALSE(is_secret_field(*open.FindFieldByName("user")));
	EXPECT_FALSE(is_secret_field(*ssh_data::descriptor()->FindFieldByName("data")));
	EXPECT_FALSE(is_secret_field(*command_line_request::descriptor()->FindFieldByName("key")));
}

// A field added later whose name says it holds a credential must join the list.
TEST(control_secrets, every_credential_named_field_of_the_schema_is_listed)
{
	const google::protobuf::FileDescriptor &file = *metrics::descriptor()->file();
	for(int m = 0; m < file.message_type_count(); ++m)
	{
		const google::protobuf::Descriptor &message = *file.message_type(m);
		for(int f = 0; f < message.field_count(); ++f)
		{
			const google::protobuf::FieldDescriptor &field = *message.field(f);
			const std::string &name = field.name();
			const bool credential =
			    name.find("password") != std::string::npos ||
			    name.find("passphrase") != std::string::npos ||
			    name.find("private_key") != std::string::npos ||
			    (message.name().rfind("ssh_", 0) == 0 && name == "key");
			EXPECT_EQ(is_secret_field(field), credential) << field.full_name();
		}
	}
}

bool names_a_credential(const google::protobuf::FieldDescriptor &field)
{
	const std::string &name = field.name();
	const std::string &owner = field.containing_type()->name();
	return name.find("password") != std::string::npos ||
	       name.find("passphrase") != std::string::npos ||
	       name.find("private_key") != std::string::npos ||
	       (owner.rfind("ssh_", 0) == 0 && name == "key");
}

void expect_credentials_listed(const google::protobuf::Descriptor &message)
{
	for(int f = 0; f < message.field_count(); ++f)
	{
		const google::protobuf::FieldDescriptor &field = *message.field(f);
		EXPECT_EQ(is_secret_field(field), names_a_credential(field)) << field.full_name();
	}
	for(int n = 0; n < message.nested_type_count(); ++n)
	{
		expect_credentials_listed(*message.nested_type(n));
	}
}

// Nested messages and the other schema files of the library are held to the
// same rule, so a credential added anywhere cannot escape the masking.
TEST(control_secrets, no_credential_named_field_of_any_schema_file_is_missed)
{
	// Referenced so that every generated file is linked and registered.
	const google::protobuf::Descriptor *anchors[] = {
	    tap::AuditLog::descriptor(), secure::Audit::descriptor(),
	    secure::profiling::fingerprint::descriptor(), handshake_v1::descriptor(),
	    aggregation_context::descriptor()};
	for(const google::protobuf::Descriptor *anchor : anchors)
	{
		ASSERT_NE(anchor, nullptr);
	}
	const google::protobuf::DescriptorPool &pool =
	    *google::protobuf::DescriptorPool::generated_pool();
	int files = 0;
	for(const char *name :
	    {"tavrix.proto", "common.proto", "handshake.proto", "aggregation_context.proto",
	     "tap.proto", "secure.proto", "profiling.proto"})
	{
		const google::protobuf::FileDescriptor *file = pool.FindFileByName(name);
		ASSERT_NE(file, nullptr) << name;
		++files;
		for(int m = 0; m < file->message_type_count(); ++m)
		{
			expect_credentials_listed(*file->message_type(m));
		}
	}
	EXPECT_EQ(files, 7);
}

} // namespace
