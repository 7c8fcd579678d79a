// Messages the collector sends to the agent are outside input. Every
// truncation and a set of byte mutations of a valid encoding must either be
// refused or read into a message that writes and reads back to itself.
#include "message_makers.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <memory>
#include <string>

namespace
{

using namespace tavrixproto;
using google::protobuf::Message;

struct inbound_case
{
	const char *name;
	std::function<std::unique_ptr<Message>()> build;
};

void header(dump_request_start &m)
{
	m.set_timestamp_ns(1700000000000000000ull);
	m.set_machine_id("00:11:22:33:44:55");
	m.set_token("dump-1");
	m.set_duration_ns(5000000000ull);
	m.set_filters("proc.name=sshd");
}

const inbound_case s_inbound[] = {
    {"error_message",
     []
     {
	     return make<error_message>(
	         [](error_message &m)
	         {
		         m.set_type(ERR_INVALID_CUSTOMER_KEY);
		         m.set_description("bad key");
	         });
     }},
    {"dump_request_start", [] { return make<dump_request_start>(header); }},
    {"ssh_open_channel",
     []
     {
	     return make<ssh_open_channel>(
	         [](ssh_open_channel &m)
	         {
		         m.set_timestamp_ns(1);
		         m.set_machine_id("m");
		         m.set_token("t");
		         m.set_user("root");
		         m.set_port(22);
	         });
     }},
    {"config_data",
     []
     {
	     return make<config_data>(
	         [](config_data &m)
	         {
		         config_file *f = m.add_config_files();
		         f->set_name("tvagent.auto.yaml");
		         f->set_content("log:\n  file_priority: debug\n");
		         f->set_type(TVAGENT_AUTO_YAML);
		         f->set_priority(1);
	         });
     }},
    {"command_line_request",
     []
     {
	     return make<command_line_request>(
	         [](command_line_request &m)
	         {
		         m.set_key("k1");
		         m.set_command("configuration show");
		         m.mutable_permissions()->set_view_configuration(true);
	         });
     }},
    {"k8s_command_batch_request",
     []
     {
	     return make<k8s_command_batch_request>(
	         [](k8s_command_batch_request &m)
	         {
		         m.set_k8s_command_batch_request_uid("b");
		         k8s_command_request *r = m.add_requests();
		         r->set_verb(K8S_COMMAND_API_VERB_LIST);
		         r->set_resource(K8S_COMMAND_API_RESOURCE_POD);
		         r->set_resource_namespace("default");
		         k8s_command_selector_item *s = r->add_field_selectors();
		         s->set_item_operator(K8S_COMMAND_SELECTOR_OPERATOR_EQUALS);
		         s->set_name("spec.nodeName");
		         s->set_value("node-1");
	         });
     }},
    {"live_logs_start_request",
     []
     {
	     return make<live_logs_start_request>(
	         [](live_logs_start_request &m)
	         {
		         m.set_live_logs_stream_uid("s");
		         m.set_pod_name("web-0");
		         m.set_container_name("web");
		         m.set_namespace_name("default");
		         m.set_previous(true);
	         });
     }},
    {"policies_v2",
     []
     {
	     return make<policies_v2>(
	         [](policies_v2 &m)
	         {
		         policy_v2 *p = m.add_policy_list();
		         p->set_id(7);
		         p->set_name("drift");
		         p->set_enabled(true);
		         scope_predicate *s = p->add_scope_predicates();
		         s->set_key("kubernetes.namespace.name");
		         s->set_op(IN_SET);
		         s->add_values("prod");
		         v2action *a = p->add_v2actions();
		         a->set_type(V2ACTION_CAPTURE);
		         a->mutable_capture()->set_before_event_ns(1);
		         a->mutable_capture()->set_after_event_ns(2);
		         p->mutable_engine_type()->set_engine(policy_engine_type::PE_PELVO);
		         m.set_constructed_by(COLLECTOR);
	         });
     }},
    {"comp_calendar",
     []
     {
	     return make<comp_calendar>(
	         [](comp_calendar &m)
	         {
		         comp_task *t = m.add_tasks();
		         t->set_id(3);
		         t->set_name("cis");
		         t->set_mod_name("bench");
		         t->set_schedule("0 * * * *");
		         comp_task_param *p = t->add_task_params();
		         p->set_key("level");
		         p->set_val("1");
	         });
     }},
    {"k8s_local_state",
     []
     {
	     return make<k8s_local_state>(
	         [](k8s_local_state &m)
	         {
		         k8s_state *s = m.mutable_local_kubernetes();
		         k8s_namespace *n = s->add_namespaces();
		         n->mutable_common()->set_name("default");
		         n->mutable_common()->set_uid("u0");
		         k8s_deployment *d = s->add_deployments();
		         d->mutable_common()->set_name("web");
		         d->mutable_common()->set_uid("u1");
		         k8s_pair *label = d->mutable_common()->add_labels();
		         label->set_key("app");
		         label->set_value("web");
		         d->set_replicas_desired(3);
		         s->set_cluster_id("u0");
		         m.set_last_updated_ns(5);
	         });
     }},
    {"orchestrator_events",
     []
     {
	     return make<orchestrator_events>(
	         [](orchestrator_events &m)
	         {
		         congroup_update_event *e = m.add_events();
		         e->set_type(UPDATED);
		         container_group *g = e->mutable_object();
		         g->mutable_uid()->set_kind("host");
		         g->mutable_uid()->set_id("m");
		         (*g->mutable_tags())["host.hostName"] = "node-1";
		         g->add_ip_addresses("10.0.0.1");
	         });
     }},
};

const unsigned char s_mutations[] = {0x00, 0x01, 0x07, 0x0F, 0x7F, 0x80, 0xFF};

// Parses input; when it reads, what it writes must read back to an equal message.
void check_stable(const Message &prototype, const std::string &input)
{
	std::unique_ptr<Message> parsed(prototype.New());
	if(!parsed->ParsePartialFromString(input))
	{
		return;
	}
	const std::string written = parsed->SerializePartialAsString();
	std::unique_ptr<Message> again(prototype.New());
	ASSERT_TRUE(again->ParsePartialFromString(written));
	EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*again, *parsed));
	// The checked parse agrees with the initialisation test.
	google::protobuf::LogSilencer quiet;
	std::unique_ptr<Message> checked(prototype.New());
	EXPECT_EQ(checked->ParseFromString(input), parsed->IsInitialized());
}

TEST(inbound_robustness, truncations_and_byte_mutations_are_refused_or_stable)
{
	for(const inbound_case &c : s_inbound)
	{
		SCOPED_TRACE(c.name);
		std::unique_ptr<Message> original = c.build();
		ASSERT_TRUE(original->IsInitialized()) << original->InitializationErrorString();
		const std::string bytes = original->SerializeAsString();
		ASSERT_FALSE(bytes.empty());
		for(size_t length = 0; length < bytes.size(); ++length)
		{
			check_stable(*original, bytes.substr(0, length));
		}
		for(size_t at = 0; at < bytes.size(); ++at)
		{
			for(unsigned char value : s_mutations)
			{
				std::string mutated = bytes;
				mutated[at] = static_cast<char>(value);
				check_stable(*original, mutated);
			}
		}
	}
}

} // namespace
