// Orchestrator state: enumeration defaults and unknown values, the merge and
// copy rules the state hand-overs rely on, required headers, nesting limits,
// the metric-name table the Kubernetes conversions fill fields by, and a full
// sample carrying every state.
#include "proto_wire_hex.h"
#include "tavrix.pb.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <google/protobuf/stubs/logging.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{

using namespace tavrixproto;

using tvx_test::hex_of;

// Gives an object header the two fields k8s_common requires, name and uid, so whatever holds it
// passes the checked parse. The uid is derived from the name: "pod" gets "uid-pod", which the
// sample test at the end reads back.
void set_common(k8s_common &common, const std::string &name)
{
	common.set_name(name);
	common.set_uid("uid-" + name);
}

// A pod with a complete header, returned by value so that callers can assign it into any list.
// Cases about missing headers call add_pods() directly instead.
k8s_pod pod_named(const std::string &name)
{
	k8s_pod pod;
	set_common(*pod.mutable_common(), name);
	return pod;
}

// An enumeration field without an explicit default reads as its first declared value. These
// enumerations start at 1, so an unset field reads as 1, and the has_ call is what tells unset
// from set.
TEST(orchestrator_enums, defaults_read_one_without_presence)
{
	k8s_storage_class sc;
	EXPECT_EQ(sc.reclaim_policy(), STORAGE_CLASS_RECLAIM_POLICY_DELETE);
	EXPECT_EQ(sc.volume_binding_mode(), VOLUME_BINDING_MODE_IMMEDIATE);
	EXPECT_FALSE(sc.has_reclaim_policy());
	k8s_persistentvolume_status_details pv;
	EXPECT_EQ(pv.phase(), PERSISTENT_VOLUME_PHASE_PENDING);
	k8s_persistentvolumeclaim_status_details pvc;
	EXPECT_EQ(pvc.phase(), PERSISTENT_VOLUME_CLAIM_PHASE_PENDING);
	k8s_persistentvolumeclaim_condition condition;
	EXPECT_EQ(condition.status(), PERSISTENT_VOLUME_CLAIM_CONDITION_STATUS_TRUE);
	k8s_cronjob cj;
	EXPECT_EQ(static_cast<int>(cj.concurrency_policy()), 1);
	swarm_service service;
	EXPECT_EQ(service.mode(), static_cast<swarm_service_mode>(1));
	EXPECT_FALSE(service.has_mode());
	// Moves the field off its default first, so the check after Clear() proves that it returns to
	// 1 and not to zero or the old value.
	sc.set_reclaim_policy(STORAGE_CLASS_RECLAIM_POLICY_RECYCLE);
	sc.Clear();
	EXPECT_EQ(sc.reclaim_policy(), STORAGE_CLASS_RECLAIM_POLICY_DELETE);
	// Each enumeration must start at 1 and leave 0 undeclared. A 0 on the wire is therefore an
	// unknown number, not an "unset" marker; the "18 00" case below depends on this.
	for(const google::protobuf::EnumDescriptor *e :
	    {k8s_cronjob_concurrency_policy_descriptor(), k8s_volume_binding_mode_descriptor(),
	     k8s_storage_class_reclaim_policy_descriptor(), k8s_persistentvolume_phase_descriptor(),
	     k8s_persistentvolumeclaim_condition_status_descriptor(),
	     k8s_volume_access_mode_descriptor(), k8s_persistentvolumeclaim_phase_descriptor(),
	     swarm_service_mode_descriptor()})
	{
		EXPECT_EQ(e->value(0)->number(), 1) << e->name();
		EXPECT_EQ(e->FindValueByNumber(0), nullptr) << e->name();
	}
}

TEST(orchestrator_enums, undeclared_values_are_kept_unknown)
{
	// access_modes 1, 7, 3 (one tag each), then packed 2 and 9.
	k8s_persistentvolumeclaim claim;
	// 28 is field 5 as a single varint (5 * 8 + 0) and 2A is field 5 as a length-delimited run (5
	// * 8 + 2). The parser takes both forms for the same repeated field, so the elements may
	// arrive mixed.
	ASSERT_TRUE(
	    claim.ParsePartialFromString(tvx_test::from_hex("28 01 28 07 28 03 2A 02 02 09")));
	ASSERT_EQ(claim.access_modes_size(), 3);
	EXPECT_EQ(claim.access_modes(0), VOLUME_ACCESS_MODE_READ_WRITE_ONCE);
	EXPECT_EQ(claim.access_modes(1), VOLUME_ACCESS_MODE_READ_WRITE_MANY);
	EXPECT_EQ(claim.access_modes(2), VOLUME_ACCESS_MODE_READ_ONLY_MANY);
	// Declared values come out first, one tag each, even for the 2 that arrived packed. The
	// undeclared 7 and 9 follow in the order they were read, so a rewrite can change the order of
	// the elements.
	EXPECT_EQ(hex_of(claim), "28 01 28 03 28 02 28 07 28 09");

	swarm_service service;
	ASSERT_TRUE(service.ParseFromString(tvx_test::from_hex("20 03")));
	EXPECT_FALSE(service.has_mode());
	EXPECT_EQ(hex_of(service), "20 03");
}

// Merging a repeated field concatenates: the target's elements stay in front and nothing is
// compared by name or uid. "p2" is on both sides and so ends up in the list twice.
TEST(orchestrator_merge, pods_are_appended_not_matched)
{
	k8s_state destination;
	*destination.add_pods() = pod_named("p2");
	*destination.add_pods() = pod_named("p3");
	k8s_state source;
	*source.add_pods() = pod_named("p1");
	*source.add_pods() = pod_named("p2");
	source.set_namespace_count(4);
	destination.set_namespace_count(9);
	destination.MergeFrom(source);
	ASSERT_EQ(destination.pods_size(), 4);
	const char *expected[] = {"p2", "p3", "p1", "p2"};
	for(int i = 0; i < 4; ++i)
	{
		EXPECT_EQ(destination.pods(i).common().name(), expected[i]);
	}
	// A singular number is replaced, not added up: 9 merged with 4 gives 4, not 13.
	EXPECT_EQ(destination.namespace_count(), 4u);
}

TEST(orchestrator_merge, present_empty_cluster_id_overrides_absent_leaves_it)
{
	k8s_state destination;
	destination.set_cluster_id("c1");
	k8s_state empty_id;
	empty_id.set_cluster_id("");
	// Taken before the merge with the empty id, so that both halves of the test start from "c1".
	k8s_state destination_copy(destination);
	destination_copy.MergeFrom(k8s_state());
	EXPECT_EQ(destination_copy.cluster_id(), "c1");
	// What counts in a merge is presence, not content. The source has its cluster_id set to "", so
	// it wins over "c1", while a default k8s_state has none and changes nothing.
	destination.MergeFrom(empty_id);
	EXPECT_TRUE(destination.has_cluster_id());
	EXPECT_EQ(destination.cluster_id(), "");
}

TEST(orchestrator_merge, aggregate_twin_is_copied_then_merged_field_by_field)
{
	k8s_state destination;
	k8s_state source;
	source.mutable_aggr_namespace_count()->set_weight(1);
	source.mutable_aggr_namespace_count()->set_max(5);
	// The target has no aggregate yet, so the merge creates one holding the source's weight 1 and
	// max 5.
	destination.MergeFrom(source);
	EXPECT_EQ(destination.aggr_namespace_count().max(), 5u);
	k8s_state later;
	later.mutable_aggr_namespace_count()->set_max(7);
	later.mutable_aggr_namespace_count()->set_sum(8);
	// Now both sides have the aggregate, so it is merged inside: max goes from 5 to 7, sum 8 is
	// added, and weight keeps its 1 because the later state does not set it.
	destination.MergeFrom(later);
	EXPECT_EQ(destination.aggr_namespace_count().weight(), 1u);
	EXPECT_EQ(destination.aggr_namespace_count().max(), 7u);
	EXPECT_EQ(destination.aggr_namespace_count().sum(), 8u);
}

TEST(orchestrator_merge, volume_source_case_set_by_source_only)
{
	k8s_pod_volume_source destination;
	k8s_pod_volume_source source;
	source.mutable_persistentvolumeclaim()->set_name("claim");
	destination.MergeFrom(source);
	EXPECT_EQ(destination.type_list_case(), k8s_pod_volume_source::kPersistentvolumeclaim);
	EXPECT_EQ(destination.persistentvolumeclaim().name(), "claim");
	// A source with no case set leaves the target's case and its contents alone; merging cannot be
	// used to empty a oneof.
	destination.MergeFrom(k8s_pod_volume_source());
	EXPECT_EQ(destination.persistentvolumeclaim().name(), "claim");
}

TEST(orchestrator_merge, copy_onto_itself_and_clear_reuse)
{
	k8s_state state;
	*state.add_pods() = pod_named("p");
	state.set_cluster_name("n");
	const std::string before = hex_of(state);
	// CopyFrom clears the target before merging, so copying a message onto itself has to be a
	// no-op or the contents would be lost.
	state.CopyFrom(state);
	EXPECT_EQ(hex_of(state), before);
	// Clear() empties the list but keeps the element objects for reuse, so the next add_pods()
	// returns this same address. A pointer held across Clear() can therefore end up naming a new
	// element.
	k8s_pod *kept = state.mutable_pods(0);
	state.Clear();
	EXPECT_EQ(state.pods_size(), 0);
	k8s_pod *reused = state.add_pods();
	EXPECT_EQ(reused, kept);
	EXPECT_FALSE(reused->has_common());
	// The reused pod must carry nothing over: 1A 00 is field 3 with length zero, and the cluster
	// name is gone too.
	EXPECT_EQ(hex_of(state), "1A 00");
}

TEST(orchestrator_wire, small_states_and_field_order)
{
	k8s_state only_count;
	// A count explicitly set to zero is still written, as 60 00 (field 12, value 0), whereas an
	// untouched state writes no bytes.
	only_count.set_namespace_count(0);
	EXPECT_EQ(hex_of(only_count), "60 00");
	EXPECT_EQ(hex_of(k8s_state()), "");
	k8s_state empty;
	EXPECT_TRUE(empty.ParseFromString(""));
	EXPECT_TRUE(empty.IsInitialized());

	// The twin (112) goes after field 19; an unknown 200 after the twin.
	k8s_state state;
	// Calling add_ or mutable_ is enough to make a sub-message present, so both are written with
	// length zero. Tags above field 15 take two bytes: 9A 01 is 26 + 128 = 154 = 19 * 8 + 2, and
	// 82 07 is 2 + 7 * 128 = 898 = 112 * 8 + 2.
	state.add_storage_classes();
	state.mutable_aggr_namespace_count();
	k8s_state unknown;
	ASSERT_TRUE(unknown.ParsePartialFromString(tvx_test::from_hex("C0 0C 01")));
	state.MergeFrom(unknown);
	EXPECT_EQ(hex_of(state), "9A 01 00 82 07 00 C0 0C 01");
}

TEST(orchestrator_required, pod_without_header_fails_checked_parse_only)
{
	k8s_state state;
	state.add_pods()->set_node_name("n");
	EXPECT_FALSE(state.IsInitialized());
	EXPECT_EQ(state.InitializationErrorString(), "pods[0].common");
	// The partial form skips the required-field check, which is the way to get bytes for a state
	// known to be incomplete.
	const std::string bytes = state.SerializePartialAsString();
	k8s_state parsed;
	{
		// The failed check logs an error; the block ends the silence before the partial parse that
		// follows.
		google::protobuf::LogSilencer quiet;
		EXPECT_FALSE(parsed.ParseFromString(bytes));
	}
	EXPECT_TRUE(parsed.ParsePartialFromString(bytes));
	EXPECT_EQ(parsed.pods(0).node_name(), "n");

	k8s_local_state pushed;
	*pushed.mutable_local_kubernetes() = state;
	pushed.set_last_updated_ns(1);
	// Each enclosing message puts its field name, and an index for lists, in front of the missing
	// field, so the text gives the full path to the gap.
	EXPECT_EQ(pushed.InitializationErrorString(), "local_kubernetes.pods[0].common");

	k8s_service_net_port port;
	port.set_port(80);
	EXPECT_EQ(port.InitializationErrorString(), "target_port");
	mesos_state mesos;
	mesos.add_groups()->add_groups();
	// A message's own gaps are reported before those of its children, and the search goes down
	// through nested groups.
	EXPECT_EQ(mesos.InitializationErrorString(), "groups[0].id, groups[0].groups[0].id");
	swarm_state swarm;
	swarm.add_services()->mutable_common()->add_labels()->set_key("k");
	EXPECT_EQ(swarm.InitializationErrorString(), "services[0].common.labels[0].value");
}

// Numbers the schema does not declare, as an enumeration value or as a field,
// are kept by the parse and written back after the declared fields.
TEST(orchestrator_enums, undeclared_numbers_survive_a_read_and_write)
{
	k8s_cronjob cronjob;
	ASSERT_TRUE(cronjob.ParsePartialFromString(tvx_test::from_hex("18 00")));
	EXPECT_FALSE(cronjob.has_concurrency_policy());
	EXPECT_EQ(cronjob.concurrency_policy(), CRONJOB_CONCURRENCY_POLICY_ALLOW_CONCURRENT);
	EXPECT_EQ(hex_of(cronjob), "18 00");
	// Clear() also drops the unknown number. The set and second Clear() then show that a declared
	// value goes back to the default as well.
	cronjob.Clear();
	cronjob.set_concurrency_policy(CRONJOB_CONCURRENCY_POLICY_REPLACE_CONCURRENT);
	cronjob.Clear();
	EXPECT_FALSE(cronjob.has_concurrency_policy());
	EXPECT_EQ(cronjob.concurrency_policy(), CRONJOB_CONCURRENCY_POLICY_ALLOW_CONCURRENT);

	// swarm_state has no field 1.
	swarm_state swarm;
	// 08 01 is the undeclared field 1 and 3A 01 6E is field 7 holding "n". The undeclared one
	// arrived first but is written last.
	ASSERT_TRUE(swarm.ParseFromString(tvx_test::from_hex("08 01 3A 01 6E")));
	EXPECT_EQ(swarm.node_id(), "n");
	EXPECT_EQ(hex_of(swarm), "3A 01 6E 08 01");
}

TEST(orchestrator_required, object_header_needs_name_uid_and_complete_pairs)
{
	k8s_common header;
	header.set_uid("u");
	EXPECT_EQ(header.InitializationErrorString(), "name");
	header.set_name("n");
	EXPECT_TRUE(header.IsInitialized());
	EXPECT_EQ(header.namespace_(), "");
	// Parents are added before labels, yet the error text below lists labels first: it goes by
	// field number, not by the order of the calls.
	header.add_parents()->set_key("p");
	header.add_labels()->set_key("l");
	EXPECT_EQ(header.InitializationErrorString(), "labels[0].value, parents[0].value");
	// An empty string satisfies a required field, since it only has to be present.
	header.mutable_labels(0)->set_value("");
	header.mutable_parents(0)->set_value("");
	// name, uid, namespace, then labels, selectors, parents: by number.
	header.add_selectors()->set_key("s");
	header.mutable_selectors(0)->set_value("");
	header.set_namespace_("ns");
	EXPECT_EQ(hex_of(header),
	          "0A 01 6E 12 01 75 1A 02 6E 73 22 05 0A 01 6C 12 00 2A 05 0A 01 73 "
	          "12 00 32 05 0A 01 70 12 00");

	k8s_pod_volume_source source;
	EXPECT_EQ(source.type_list_case(), k8s_pod_volume_source::TYPE_LIST_NOT_SET);
	EXPECT_EQ(static_cast<int>(source.type_list_case()), 0);
	EXPECT_EQ(hex_of(source), "");
}

// Serializes a root group with a chain of depth groups below it. Every group gets an id, which
// marathon_group requires, so a failed parse can only come from the depth.
std::string nested_groups(int depth)
{
	marathon_group top;
	top.set_id("/");
	marathon_group *at = &top;
	for(int i = 0; i < depth; ++i)
	{
		at = at->add_groups();
		at->set_id("g");
	}
	return top.SerializePartialAsString();
}

TEST(orchestrator_wire, nesting_past_the_limit_fails_cleanly)
{
	marathon_group parsed;
	// The parser's default limit is 100 nested messages and the root is not counted: 100 levels
	// below it pass, 101 fail.
	EXPECT_TRUE(parsed.ParseFromString(nested_groups(100)));
	google::protobuf::LogSilencer quiet;
	EXPECT_FALSE(parsed.ParseFromString(nested_groups(101)));
	mesos_state state;
	marathon_group *at = state.add_groups();
	for(int i = 0; i < 2000; ++i)
	{
		at = at->add_groups();
	}
	const std::string deep = state.SerializePartialAsString();
	mesos_state parsed_state;
	// These groups have no ids, so the partial parse is used: a failure then comes from the
	// nesting limit and not from a missing required field.
	EXPECT_FALSE(parsed_state.ParsePartialFromString(deep));
}

// Every metric name the conversions map names a numeric field of its message.
TEST(orchestrator_metric_names, every_listed_field_exists_and_is_numeric)
{
	std::ifstream in(
	    tvx_test::source_path("userspace/tavrixproto/test/metrics/k8s_metric_fields.txt"));
	std::string line;
	// Counts the rows checked. If the list cannot be opened the loop does not run at all, and the
	// row check after it is what fails the test.
	int rows = 0;
	while(std::getline(in, line))
	{
		if(line.empty() || line[0] == '#')
		{
			continue;
		}
		// A row is three words: metric, message type, field. Anything after the third word is
		// ignored.
		std::istringstream words(line);
		std::string metric, message, field;
		words >> metric >> message >> field;
		SCOPED_TRACE(metric);
		EXPECT_EQ(metric.rfind("kubernetes.", 0), 0u);
		// Looks only among the top-level messages of the file that declares metrics, so a nested
		// type would not be found.
		const google::protobuf::Descriptor *type =
		    metrics::descriptor()->file()->FindMessageTypeByName(message);
		ASSERT_NE(type, nullptr) << message;
		const google::protobuf::FieldDescriptor *target = type->FindFieldByName(field);
		ASSERT_NE(target, nullptr) << message << "." << field;
		EXPECT_FALSE(target->is_repeated());
		// Signed integers, floats, booleans and enumerations are rejected; a new conversion has to
		// target one of these three types.
		EXPECT_TRUE(
		    target->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_UINT32 ||
		    target->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_UINT64 ||
		    target->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_DOUBLE)
		    << message << "." << field;
		++rows;
	}
	EXPECT_GT(rows, 90);
}

// The whole sample with every orchestrator state filled is complete, and
// reads back to the same bytes.
TEST(orchestrator_sample, full_sample_builds_and_round_trips)
{
	metrics sample;
	sample.set_timestamp_ns(1700000000000000000ull);
	sample.set_machine_id("m");
	k8s_state *k8s = sample.mutable_global_kubernetes();
	set_common(*k8s->add_namespaces()->mutable_common(), "default");
	set_common(*k8s->add_nodes()->mutable_common(), "node");
	k8s_pod *pod = k8s->add_pods();
	*pod = pod_named("pod");
	pod->mutable_pod_status()->add_containers()->set_name("c");
	pod->add_volumes()->mutable_volumesource()->mutable_persistentvolumeclaim()->set_name(
	    "claim");
	set_common(*k8s->add_controllers()->mutable_common(), "rc");
	k8s_service *service = k8s->add_services();
	set_common(*service->mutable_common(), "svc");
	k8s_service_net_port *port = service->add_ports();
	port->set_port(80);
	port->set_target_port(8080);
	set_common(*k8s->add_replica_sets()->mutable_common(), "rs");
	set_common(*k8s->add_deployments()->mutable_common(), "dep");
	set_common(*k8s->add_daemonsets()->mutable_common(), "ds");
	set_common(*k8s->add_jobs()->mutable_common(), "job");
	set_common(*k8s->add_statefulsets()->mutable_common(), "sts");
	set_common(*k8s->add_resourcequotas()->mutable_common(), "rq");
	k8s_persistentvolume *pv = k8s->add_persistentvolumes();
	set_common(*pv->mutable_common(), "pv");
	set_common(*pv->mutable_claim_ref(), "claim");
	set_common(*k8s->add_persistentvolumeclaims()->mutable_common(), "pvc");
	set_common(*k8s->add_hpas()->mutable_common(), "hpa");
	set_common(*k8s->add_cronjobs()->mutable_common(), "cj");
	set_common(*k8s->add_storage_classes()->mutable_common(), "sc");
	k8s->set_cluster_id("uid-default");
	k8s->set_namespace_count(1);
	// A copy of the state as it stands here, so anything added to the global state after this line
	// would be missing from the local one.
	sample.mutable_local_kubernetes()->CopyFrom(*k8s);
	sample.mutable_kubernetes()->add_pods()->CopyFrom(*pod);

	container_group *group = sample.mutable_orchestrator_state()->add_groups();
	group->mutable_uid()->set_kind("k8s_pod");
	group->mutable_uid()->set_id("uid-pod");
	(*group->mutable_tags())["kubernetes.pod.name"] = "pod";
	*group->mutable_k8s_object()->mutable_pod() = *pod;
	sample.mutable_global_orchestrator_state()->CopyFrom(sample.orchestrator_state());

	mesos_framework *framework = sample.mutable_mesos()->add_frameworks();
	framework->mutable_common()->set_uid("fw");
	mesos_task *task = framework->add_tasks();
	task->mutable_common()->set_uid("t");
	task->set_slave_id("s");
	sample.mutable_mesos()->add_groups()->set_id("/");
	swarm_state *swarm = sample.mutable_swarm();
	swarm->add_services()->mutable_common()->set_id("svc");
	swarm->add_nodes()->mutable_manager()->set_leader(true);
	swarm->set_quorum(true);
	swarm->set_node_id("n");

	EXPECT_TRUE(sample.IsInitialized()) << sample.InitializationErrorString();
	std::string bytes;
	ASSERT_TRUE(sample.SerializeToString(&bytes));
	metrics parsed;
	ASSERT_TRUE(parsed.ParseFromString(bytes));
	// Comparing bytes works because the one map filled, the group's tags, has a single entry. With
	// more, the order of entries could differ between the two writes.
	EXPECT_EQ(parsed.SerializeAsString(), bytes);
	EXPECT_EQ(parsed.global_kubernetes().storage_classes(0).common().name(), "sc");
	EXPECT_EQ(parsed.orchestrator_state().groups(0).k8s_object().pod().common().uid(),
	          "uid-pod");
}

} // namespace
