// Holds the compiled schema to the golden list of every message's fields
// (name, number, label, type, oneof, in declared order), reserved numbers and
// enumeration values, for every message and enumeration of the file. A transcription slip in the
// schema, such as a twin at the wrong offset, a missing reserved number or a value out of order,
// shows up here as a differing line.
#include "tavrix.pb.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

std::string golden_path()
{
	return tvx_test::source_path(
	    "userspace/tavrixproto/test/metrics/metrics_schema_golden.txt");
}

// The golden list groups lines by their first column (a message name, or
// "enum <name>"); the rest of a line is compared word for word.
struct golden_list
{
	std::vector<std::string> order;
	std::map<std::string, std::vector<std::string>> lines;
};

golden_list read_golden()
{
	golden_list result;
	std::ifstream in(golden_path());
	std::string line;
	while(std::getline(in, line))
	{
		std::istringstream words(line);
		std::string key;
		std::string word;
		words >> key;
		if(key.empty() || key[0] == '#')
		{
			continue;
		}
		if(key == "enum")
		{
			words >> word;
			key += " " + word;
		}
		std::string rest;
		while(words >> word)
		{
			rest += (rest.empty() ? "" : " ") + word;
		}
		if(!result.lines.count(key))
		{
			result.order.push_back(key);
		}
		if(rest != "-")
		{
			result.lines[key].push_back(rest);
		}
	}
	return result;
}

std::string label_of(const FieldDescriptor &field)
{
	switch(field.label())
	{
	case FieldDescriptor::LABEL_REQUIRED:
		return "required";
	case FieldDescriptor::LABEL_REPEATED:
		return "repeated";
	default:
		return "optional";
	}
}

std::string type_of(const FieldDescriptor &field)
{
	if(field.is_map())
	{
		const Descriptor &entry = *field.message_type();
		return "map<" + type_of(*entry.map_key()) + "," + type_of(*entry.map_value()) + ">";
	}
	if(field.message_type())
	{
		return field.message_type()->name();
	}
	if(field.enum_type())
	{
		return field.enum_type()->name();
	}
	return field.type_name();
}

std::vector<std::string> describe(const Descriptor &message)
{
	std::vector<std::string> result;
	for(int i = 0; i < message.field_count(); ++i)
	{
		const FieldDescriptor &field = *message.field(i);
		std::string line = field.name() + " " + std::to_string(field.number()) + " " +
		                   label_of(field) + " " + type_of(field);
		if(field.containing_oneof())
		{
			line += " oneof " + field.containing_oneof()->name();
		}
		result.push_back(line);
	}
	for(int i = 0; i < message.reserved_range_count(); ++i)
	{
		const Descriptor::ReservedRange *range = message.reserved_range(i);
		for(int number = range->start; number < range->end; ++number)
		{
			result.push_back("reserved " + std::to_string(number));
		}
	}
	return result;
}

std::vector<std::string> describe(const EnumDescriptor &enumeration)
{
	std::vector<std::string> result;
	for(int i = 0; i < enumeration.value_count(); ++i)
	{
		result.push_back(enumeration.value(i)->name() + " " +
		                 std::to_string(enumeration.value(i)->number()));
	}
	return result;
}

const FileDescriptor &schema_file()
{
	return *tavrixproto::metrics::descriptor()->file();
}

// Golden keys name nested types relative to the package
// ("policy_engine_type.engine_type").
const Descriptor *find_message(const std::string &key)
{
	return schema_file().pool()->FindMessageTypeByName("tavrixproto." + key);
}

const EnumDescriptor *find_enum(const std::string &key)
{
	return schema_file().pool()->FindEnumTypeByName("tavrixproto." + key);
}

std::string relative_name(const std::string &full_name)
{
	return full_name.substr(std::string("tavrixproto.").size());
}

// Every message (map entries aside: their fields show as map<key,value>) and
// every enumeration of the file, nested ones included.
void collect_declarations(const Descriptor &message, std::vector<std::string> &keys)
{
	if(message.options().map_entry())
	{
		return;
	}
	keys.push_back(relative_name(message.full_name()));
	for(int i = 0; i < message.enum_type_count(); ++i)
	{
		keys.push_back("enum " + relative_name(message.enum_type(i)->full_name()));
	}
	for(int i = 0; i < message.nested_type_count(); ++i)
	{
		collect_declarations(*message.nested_type(i), keys);
	}
}

TEST(metrics_schema_golden, every_listed_message_and_enum_matches_line_for_line)
{
	golden_list golden = read_golden();
	ASSERT_FALSE(golden.order.empty()) << "golden list not found at " << golden_path();
	for(const std::string &key : golden.order)
	{
		SCOPED_TRACE(key);
		std::vector<std::string> actual;
		if(key.rfind("enum ", 0) == 0)
		{
			const EnumDescriptor *enumeration = find_enum(key.substr(5));
			ASSERT_NE(enumeration, nullptr);
			actual = describe(*enumeration);
		}
		else
		{
			const Descriptor *message = find_message(key);
			ASSERT_NE(message, nullptr);
			actual = describe(*message);
		}
		EXPECT_EQ(actual, golden.lines[key]);
	}
}

// A declaration the golden list lacks would escape every check above.
TEST(metrics_schema_golden, every_declaration_of_the_file_is_listed)
{
	golden_list golden = read_golden();
	ASSERT_FALSE(golden.order.empty()) << "golden list not found at " << golden_path();
	const FileDescriptor &file = schema_file();
	std::vector<std::string> declared;
	for(int i = 0; i < file.enum_type_count(); ++i)
	{
		declared.push_back("enum " + file.enum_type(i)->name());
	}
	for(int i = 0; i < file.message_type_count(); ++i)
	{
		collect_declarations(*file.message_type(i), declared);
	}
	for(const std::string &key : declared)
	{
		bool listed =
		    std::find(golden.order.begin(), golden.order.end(), key) != golden.order.end();
		EXPECT_TRUE(listed) << key << " is declared but not in the golden list";
	}
	EXPECT_EQ(declared.size(), golden.order.size());
}

// Messages keep their declared relative order, which generated reflection
// (descriptor indexes) and the collector's tooling follow.
TEST(metrics_schema_golden, listed_messages_are_declared_in_listed_order)
{
	golden_list golden = read_golden();
	const FileDescriptor &file = schema_file();
	int previous = -1;
	std::string previous_name;
	for(const std::string &key : golden.order)
	{
		if(key.rfind("enum ", 0) == 0)
		{
			continue;
		}
		const Descriptor *message = file.FindMessageTypeByName(key);
		ASSERT_NE(message, nullptr) << key;
		EXPECT_GT(message->index(), previous)
		    << key << " is declared before " << previous_name;
		previous = message->index();
		previous_name = key;
	}
}

TEST(metrics_schema_golden, file_is_proto2_in_package_tavrixproto_optimized_for_speed)
{
	const FileDescriptor &file = schema_file();
	EXPECT_EQ(file.package(), "tavrixproto");
	EXPECT_EQ(file.syntax(), FileDescriptor::SYNTAX_PROTO2);
	EXPECT_EQ(file.options().optimize_for(), google::protobuf::FileOptions::SPEED);
	ASSERT_EQ(file.dependency_count(), 1);
	EXPECT_EQ(file.dependency(0)->name(), "common.proto");
}

// No field of the file is packed and none declares a default, so readers and
// writers agree with the collector on the plain proto2 form.
TEST(metrics_schema_golden, no_field_is_packed_or_has_a_declared_default)
{
	const FileDescriptor &file = schema_file();
	for(int m = 0; m < file.message_type_count(); ++m)
	{
		const Descriptor &message = *file.message_type(m);
		for(int f = 0; f < message.field_count(); ++f)
		{
			const FieldDescriptor &field = *message.field(f);
			EXPECT_FALSE(field.is_packed()) << field.full_name();
			EXPECT_FALSE(field.has_default_value()) << field.full_name();
		}
	}
}

// The aggregation twin of a field is named aggr_<field>, declared after it
// (after the field's other twins at most) and typed after the field.
TEST(metrics_schema_twins, every_twin_follows_its_field_with_the_matching_type)
{
	golden_list golden = read_golden();
	const FileDescriptor &file = schema_file();
	int twins = 0;
	for(const std::string &key : golden.order)
	{
		const Descriptor *message = file.FindMessageTypeByName(key);
		if(!message)
		{
			continue;
		}
		for(int i = 0; i < message->field_count(); ++i)
		{
			const FieldDescriptor &twin = *message->field(i);
			const std::string &name = twin.name();
			std::string base_name;
			if(name.rfind("aggr_", 0) == 0)
			{
				base_name = name.substr(5);
			}
			else if(name == "agg_value")
			{
				base_name = "value";
			}
			else
			{
				continue;
			}
			if(base_name == "value_double")
			{
				base_name = "value";
			}
			SCOPED_TRACE(twin.full_name());
			const FieldDescriptor *base = message->FindFieldByName(base_name);
			if(!base && message->name() == "k8s_daemonset")
			{
				// Its twins are named after pods; each still follows its counter.
				base = message->field(i - 1);
				base_name = base->name();
			}
			ASSERT_NE(base, nullptr);
			ASSERT_LT(base->index(), i);
			for(int between = base->index() + 1; between < i; ++between)
			{
				EXPECT_NE(message->field(between)->name().find(base_name),
				          std::string::npos);
			}
			EXPECT_NE(twin.label(), FieldDescriptor::LABEL_REPEATED);
			const std::string type =
			    twin.message_type() ? twin.message_type()->name() : "";
			if(base->is_repeated())
			{
				EXPECT_EQ(type, "aggregations64_repeated");
			}
			else if(base->type() == FieldDescriptor::TYPE_DOUBLE &&
			        message->name() == "jmx_attribute" && name == "aggr_value")
			{
				// A JMX value keeps an integer twin beside its double one.
				EXPECT_EQ(type, "aggregations64");
			}
			else if(base->type() == FieldDescriptor::TYPE_DOUBLE)
			{
				EXPECT_EQ(type, "aggregations_double");
			}
			else
			{
				EXPECT_EQ(type, "aggregations64");
			}
			++twins;
		}
	}
	EXPECT_GT(twins, 100);
}

// Where a message numbers its twins by one offset, every twin from the first
// field the offset covers must sit at that offset.
struct twin_offset
{
	const char *message;
	int from_number;
	int to_number;
	int offset;
};

const twin_offset s_offsets[] = {
    {"counter_percentile", 1, 999, 1},
    {"counter_time", 1, 999, 3},
    {"counter_time_bidirectional", 1, 999, 4},
    {"counter_bytes", 1, 999, 4},
    {"counter_time_bytes", 1, 999, 12},
    {"counter_proto_entry", 1, 999, 6},
    {"counter_syscall_errors", 4, 999, 3},
    {"resource_categories", 24, 999, 100},
    {"status_code_details", 1, 999, 1},
    {"statsd_metric", 1, 999, 100},
    {"app_metric", 1, 999, 100},
    {"prom_metric", 1, 999, 100},
    {"prom_sample", 1, 999, 100},
    {"host", 25, 999, 100},
    {"mounted_fs", 10, 999, 100},
    {"connection_categories", 1, 999, 1},
    {"k8s_namespace", 1, 999, 100},
    {"pod_status_count", 1, 999, 98},
    {"k8s_node", 1, 999, 100},
    {"k8s_pod", 1, 8, 100},
    {"k8s_pod", 9, 14, 99},
    {"k8s_container_status_details", 1, 999, 100},
    {"k8s_replication_controller", 1, 999, 100},
    {"k8s_replica_set", 1, 999, 100},
    {"k8s_deployment", 1, 999, 100},
    {"k8s_daemonset", 1, 999, 100},
    {"k8s_statefulset", 1, 999, 100},
    {"k8s_job", 1, 999, 100},
    {"k8s_cronjob", 1, 999, 100},
    {"k8s_hpa", 1, 999, 100},
    {"k8s_resourcequota", 1, 99, 29},
    {"k8s_resourcequota", 100, 999, 30},
    {"k8s_persistentvolume", 1, 999, 98},
    {"k8s_persistentvolumeclaim", 1, 999, 98},
    {"k8s_state", 1, 999, 100},
    {"swarm_service", 1, 999, 2},
    {"swarm_state", 1, 999, 1},
};

TEST(metrics_schema_twins, uniform_offsets_hold)
{
	const FileDescriptor &file = schema_file();
	for(const twin_offset &rule : s_offsets)
	{
		SCOPED_TRACE(rule.message);
		const Descriptor *message = file.FindMessageTypeByName(rule.message);
		ASSERT_NE(message, nullptr);
		int checked = 0;
		for(int i = 0; i < message->field_count(); ++i)
		{
			const FieldDescriptor &base = *message->field(i);
			const FieldDescriptor *twin =
			    message->FindFieldByName("aggr_" + base.name());
			if(!twin && message->name() == "k8s_daemonset" &&
			   i + 1 < message->field_count() &&
			   message->field(i + 1)->name().rfind("aggr_", 0) == 0 &&
			   base.name().rfind("aggr_", 0) != 0)
			{
				twin = message->field(i + 1);
			}
			if(!twin && base.name() == "value")
			{
				twin = message->FindFieldByName(std::string(rule.message) ==
				                                        "prom_sample"
				                                    ? "agg_value"
				                                    : "aggr_value_double");
			}
			if(!twin || base.number() < rule.from_number ||
			   base.number() > rule.to_number)
			{
				continue;
			}
			EXPECT_EQ(twin->number(), base.number() + rule.offset) << base.name();
			++checked;
		}
		EXPECT_GT(checked, 0);
	}
}

// Where one declaration must follow another in the file, directly or not.
struct placement
{
	const char *before;
	const char *after;
	bool directly;
};

const placement s_message_placements[] = {
    {"environment", "ipv4tuple", true},
    {"ipv4_incomplete_connection", "ipv4_network_interface", true},
    {"mounted_fs", "container_reporting_group", true},
    {"container", "congroup_uid", true},
    {"congroup_uid", "congroup_net_port", true},
    {"orchestrator_state_t", "unreported_stats", true},
    {"agent_event", "pelvo_subcategory", true},
    {"prom_metrics", "metrics", false},
    {"swarm_state", "metrics", false},
    {"metrics", "container_list_wrapper", true},
    {"ssh_close_channel", "auto_update_request", true},
    {"config_data", "stop_action", true},
    {"prevent_drift_action", "command_line_permissions", true},
    {"command_line_response", "capture_action", true},
    {"policies", "policy_engine_type", true},
    {"comp_calendar", "comp_result", true},
    {"comp_events", "comp_run", true},
    {"comp_events", "raw_prometheus_metrics", false},
    {"raw_prometheus_metrics", "k8s_metadatum", true},
    {"k8s_metadata", "live_logs_start_request", true},
    {"live_logs_response", "k8s_command_selector_item", true},
    {"k8s_command_batch_response", "k8s_local_state", true},
};

const placement s_enum_placements[] = {
    {"app_check_value", "networkrole", true},
    {"networkrole", "connection_state", true},
    {"connection_state", "message_type", true},
    {"message_type", "container_type", true},
    {"container_type", "congroup_event_type", true},
    {"swarm_service_mode", "config_file_type", true},
    {"config_file_type", "command_line_content_type", true},
    {"command_line_content_type", "action_type", true},
    {"error_type", "k8s_command_api_verb", true},
};

template <typename Find>
void check_placements(const placement *begin, const placement *end, Find index_of)
{
	for(const placement *p = begin; p != end; ++p)
	{
		SCOPED_TRACE(std::string(p->before) + " / " + p->after);
		const int before = index_of(p->before);
		const int after = index_of(p->after);
		ASSERT_GE(before, 0);
		ASSERT_GE(after, 0);
		if(p->directly)
		{
			EXPECT_EQ(after, before + 1);
		}
		else
		{
			EXPECT_GT(after, before);
		}
	}
}

TEST(metrics_schema_golden, declarations_keep_their_stated_neighbours)
{
	const FileDescriptor &file = schema_file();
	check_placements(std::begin(s_message_placements), std::end(s_message_placements),
	                 [&file](const char *name)
	                 {
		                 const Descriptor *d = file.FindMessageTypeByName(name);
		                 return d ? d->index() : -1;
	                 });
	check_placements(std::begin(s_enum_placements), std::end(s_enum_placements),
	                 [&file](const char *name)
	                 {
		                 const EnumDescriptor *e = file.FindEnumTypeByName(name);
		                 return e ? e->index() : -1;
	                 });
	EXPECT_EQ(file.enum_type(0)->name(), "error_code");
}

} // namespace
