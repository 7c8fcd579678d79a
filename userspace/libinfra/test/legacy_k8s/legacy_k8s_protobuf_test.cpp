// Container groups into legacy Kubernetes messages and back: the common
// block, dropped metrics and ignored tags under their rate limits, and the
// enrichments from the Kubernetes object of a group.
#include "legacy_k8s/legacy_k8s_protobuf.h"

#include "captured_log.h"
#include "legacy_k8s/ratelimit.h"
#include "trovi_clock_scope.h"
#include "trovi_log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tavrixproto;
using legacy_k8s::parent_set;

namespace
{
container_group group_of(const std::string &kind, const std::string &id,
                         const std::vector<std::pair<std::string, std::string>> &tags = {})
{
	container_group group;
	group.mutable_uid()->set_kind(kind);
	group.mutable_uid()->set_id(id);
	for(const auto &tag : tags)
	{
		(*group.mutable_tags())[tag.first] = tag.second;
	}
	return group;
}

void add_parent(container_group &group, const std::string &kind, const std::string &id)
{
	congroup_uid *parent = group.add_parents();
	parent->set_kind(kind);
	parent->set_id(id);
}

void add_metric(container_group &group, const std::string &name, double value)
{
	app_metric *metric = group.add_metrics();
	metric->set_name(name);
	metric->set_value(value);
}

std::vector<std::string> pairs(const google::protobuf::RepeatedPtrField<k8s_pair> &list)
{
	std::vector<std::string> out;
	for(const k8s_pair &p : list)
	{
		out.push_back(p.key() + "=" + p.value());
	}
	return out;
}

std::vector<std::string> uids(const google::protobuf::RepeatedPtrField<congroup_uid> &list)
{
	std::vector<std::string> out;
	for(const congroup_uid &u : list)
	{
		out.push_back(u.kind() + "/" + u.id());
	}
	return out;
}

class legacy_k8s_protobuf_test : public ::testing::Test
{
protected:
	~legacy_k8s_protobuf_test() override { legacy_k8s::c_k8s_send_all_containers.set(false); }

	trovi_clock_scope m_clock{1000};
	captured_log m_sink_log;
	trovi_log_lines m_log;
};
} // namespace

TEST_F(legacy_k8s_protobuf_test, labels_of_the_kind_and_ignored_tags_once_per_window)
{
	const container_group pod_group =
	    group_of("k8s_pod", "p-uid",
	             {{"kubernetes.pod.label.app", "web"}, {"kubernetes.pod.name", "p1"}});
	k8s_pod pod;
	legacy_k8s::export_k8s_object({}, pod_group, &pod, false);
	EXPECT_EQ("p1", pod.common().name());
	EXPECT_EQ("p-uid", pod.common().uid());
	EXPECT_EQ(std::vector<std::string>{"app=web"}, pairs(pod.common().labels()));
	EXPECT_EQ(0u, m_sink_log.count("ignoring tag"));

	const std::string line =
	    "ignoring tag <kubernetes.pod.label.app> = <web> for k8s_deployment d-uid";
	const container_group deployment_group =
	    group_of("k8s_deployment", "d-uid", {{"kubernetes.pod.label.app", "web"}});
	for(int i = 0; i < 2; i++)
	{
		k8s_deployment deployment;
		legacy_k8s::export_k8s_object({}, deployment_group, &deployment, true);
		EXPECT_TRUE(deployment.common().labels().empty());
		EXPECT_FALSE(deployment.common().has_name());
	}
	EXPECT_EQ(1u, m_sink_log.count(line));
	m_clock.set(1000 + 601);
	k8s_deployment later;
	legacy_k8s::export_k8s_object({}, deployment_group, &later, true);
	EXPECT_EQ(2u, m_sink_log.count(line));
}

// A tag is the orchestrator's text: no raw control byte and no unbounded
// value reaches the notice.
TEST_F(legacy_k8s_protobuf_test, ignored_tag_notice_shows_the_tag_escaped_and_cut)
{
	const std::string forged = "web\r\nFAKE LOG LINE\x1b]0;t\x07";
	const std::string huge(100000, 'v');
	const container_group group = group_of(
	    "k8s_deployment", "d-uid",
	    {{"kubernetes.pod.label.forged", forged}, {"kubernetes.pod.label.huge", huge}});
	k8s_deployment deployment;
	legacy_k8s::export_k8s_object({}, group, &deployment, true);
	EXPECT_EQ(1u, m_sink_log.count("ignoring tag <kubernetes.pod.label.forged> = "
	                               "<web\\r\\nFAKE LOG LINE\\x1b]0;t\\x07> for "
	                               "k8s_deployment d-uid"));
	EXPECT_EQ(1u, m_sink_log.count("ignoring tag <kubernetes.pod.label.huge> = <" +
	                               std::string(256, 'v') + "... (100000 bytes)>"));
	EXPECT_EQ(0u, m_sink_log.count("\r"));
	EXPECT_EQ(0u, m_sink_log.count("\x1b"));
	EXPECT_EQ(0u, m_sink_log.count(std::string(257, 'v')));
}

TEST_F(legacy_k8s_protobuf_test, empty_prefix_reads_no_tags_but_fills_uid_and_parents)
{
	container_group group =
	    group_of("k8s_pod", "p-uid", {{"kubernetes.pod.name", "p1"}, {"x", "y"}});
	add_parent(group, "k8s_namespace", "ns-uid");
	add_parent(group, "k8s_replicaset", "rs-uid");
	k8s_common common;
	legacy_k8s::fill_common({}, group, &common, "");
	EXPECT_FALSE(common.has_name());
	EXPECT_TRUE(common.labels().empty());
	EXPECT_EQ("p-uid", common.uid());
	EXPECT_EQ("ns-uid", common.namespace_());
	EXPECT_EQ(std::vector<std::string>{"k8s_replicaset=rs-uid"}, pairs(common.parents()));
	EXPECT_EQ(0u, m_sink_log.count("ignoring tag"));
}

TEST_F(legacy_k8s_protobuf_test, given_parents_replace_the_groups_own)
{
	container_group group = group_of("k8s_pod", "p-uid");
	add_parent(group, "k8s_replicaset", "rs-uid");
	k8s_common common;
	legacy_k8s::fill_common({{"k8s_namespace", "ns-a"}, {"k8s_daemonset", "ds-uid"}}, group,
	                        &common, "");
	EXPECT_EQ("ns-a", common.namespace_());
	EXPECT_EQ(std::vector<std::string>{"k8s_daemonset=ds-uid"}, pairs(common.parents()));

	// A namespace is its own namespace.
	k8s_common ns;
	legacy_k8s::fill_common(
	    {}, group_of("k8s_namespace", "n-uid", {{"kubernetes.namespace.name", "prod"}}), &ns,
	    "kubernetes.namespace.");
	EXPECT_EQ("prod", ns.name());
	EXPECT_EQ("prod", ns.namespace_());

	// No uid at all: an empty one.
	k8s_common none;
	legacy_k8s::fill_common({}, container_group(), &none, "kubernetes.pod.");
	EXPECT_TRUE(none.has_uid());
	EXPECT_EQ("", none.uid());
}

TEST_F(legacy_k8s_protobuf_test, dropped_metrics_once_per_name_kind_and_window)
{
	const std::string line = "Dropping metric kubernetes.unknown.figure=2.500000 from n1";
	container_group node_group =
	    group_of("k8s_node", "n-uid", {{"kubernetes.node.name", "n1"}});
	add_metric(node_group, "kubernetes.unknown.figure", 2.5);
	add_metric(node_group, "kubernetes.unknown.figure", 2.5);
	k8s_node node;
	legacy_k8s::export_k8s_object({}, node_group, &node, true);
	EXPECT_EQ(1u, m_log.count(line));
	EXPECT_EQ(trovi_logger::SEV_NOTICE, m_log.severity_of(line));

	container_group job_group = group_of("k8s_job", "j-uid", {{"kubernetes.job.name", "n1"}});
	add_metric(job_group, "kubernetes.unknown.figure", 2.5);
	k8s_job job;
	legacy_k8s::export_k8s_object({}, job_group, &job, true);
	EXPECT_EQ(2u, m_log.count(line));

	m_clock.set(1000 + 601);
	k8s_node later;
	legacy_k8s::export_k8s_object({}, node_group, &later, true);
	EXPECT_EQ(3u, m_log.count(line));

	// Known to the table although it sets nothing: no line.
	container_group pv_group = group_of("k8s_persistentvolume", "pv-uid");
	add_metric(pv_group, "kubernetes.persistentvolume.count", 1);
	k8s_persistentvolume pv;
	legacy_k8s::export_k8s_object({}, pv_group, &pv, true);
	EXPECT_EQ(0u, m_log.count("Dropping metric kubernetes.persistentvolume.count"));

	// Every metric of a storage class is dropped.
	container_group sc_group = group_of("k8s_storageclass", "sc-uid");
	add_metric(sc_group, "kubernetes.storageclass.any", 1);
	k8s_storage_class sc;
	legacy_k8s::export_k8s_object({}, sc_group, &sc, true);
	EXPECT_EQ(1u, m_log.count("Dropping metric kubernetes.storageclass.any=1.000000"));
}

namespace
{
container_group pod_with_containers()
{
	container_group group = group_of("k8s_pod", "p-uid");
	k8s_pod_status_details *status =
	    group.mutable_k8s_object()->mutable_pod()->mutable_pod_status();
	for(const char *state : {"running", "waiting", "terminated"})
	{
		k8s_container_status_details *c = status->add_containers();
		c->set_name(std::string("c-") + state);
		c->set_id(std::string("id-") + state);
		c->set_status(state);
		c->set_status_reason("because");
		c->set_last_terminated_reason("OOMKilled");
		c->set_status_ready(1);
		c->set_restart_count(4);
		c->set_requests_cpu_cores(0.5);
		c->set_limits_cpu_cores(1);
		c->set_requests_mem_bytes(10);
		c->set_limits_mem_bytes(20);
	}
	status->add_init_containers()->set_name("init");
	return group;
}
} // namespace

TEST_F(legacy_k8s_protobuf_test, pod_containers_stripped_or_whole)
{
	const container_group group = pod_with_containers();
	struct row
	{
		bool send_all;
		bool global;
		int containers;
		int init_containers;
		bool whole;
	};
	for(const row &r : {row{false, true, 2, 0, false}, row{false, false, 2, 0, false},
	                    row{true, true, 3, 1, true}, row{true, false, 2, 0, false}})
	{
		legacy_k8s::c_k8s_send_all_containers.set(r.send_all);
		k8s_pod pod;
		legacy_k8s::export_k8s_object({}, group, &pod, r.global);
		const std::string where = std::string("send_all ") + (r.send_all ? "on" : "off") +
		                          (r.global ? " global" : " local");
		ASSERT_EQ(r.containers, pod.pod_status().containers_size()) << where;
		EXPECT_EQ(r.init_containers, pod.pod_status().init_containers_size()) << where;
		for(const k8s_container_status_details &c : pod.pod_status().containers())
		{
			EXPECT_FALSE(c.id().empty());
			EXPECT_EQ("because", c.status_reason());
			EXPECT_EQ(r.whole, c.has_restart_count()) << where;
			EXPECT_EQ(r.whole, c.has_last_terminated_reason()) << where;
			EXPECT_EQ(r.whole, c.has_status_ready()) << where;
			EXPECT_EQ(r.whole, c.has_requests_cpu_cores()) << where;
			EXPECT_EQ(r.whole, c.has_limits_mem_bytes()) << where;
			if(!r.whole)
			{
				EXPECT_NE("running", c.status());
			}
		}
	}
	// Without a Kubernetes object nothing is added.
	legacy_k8s::c_k8s_send_all_containers.set(true);
	k8s_pod bare;
	legacy_k8s::export_k8s_object({}, group_of("k8s_pod", "q"), &bare, true);
	EXPECT_EQ(0, bare.pod_status().containers_size());
}

TEST_F(legacy_k8s_protobuf_test, pod_status_from_tags)
{
	container_group group = pod_with_containers();
	(*group.mutable_internal_tags())["status.reason"] = "Evicted";
	(*group.mutable_tags())["kubernetes.pod.label.status.phase"] = "Failed";
	(*group.mutable_internal_tags())["status.unschedulable"] = "True";
	group.mutable_k8s_object()->mutable_pod()->add_volumes();
	k8s_pod pod;
	legacy_k8s::export_k8s_object({}, group, &pod, false);
	EXPECT_EQ("Evicted", pod.pod_status().reason());
	EXPECT_EQ("Failed", pod.pod_status().phase());
	// Only exactly "true".
	EXPECT_FALSE(pod.pod_status().has_unschedulable());
	EXPECT_EQ(1, pod.volumes_size());

	(*group.mutable_internal_tags())["status.unschedulable"] = "true";
	k8s_pod again;
	legacy_k8s::export_k8s_object({}, group, &again, false);
	EXPECT_TRUE(again.pod_status().unschedulable());
}

TEST_F(legacy_k8s_protobuf_test, cron_job_takes_the_object_but_keeps_its_common_block)
{
	container_group group =
	    group_of("k8s_cronjob", "cj-uid", {{"kubernetes.cronJob.name", "nightly"}});
	add_metric(group, "kubernetes.cronJob.status.active", 3);
	k8s_cronjob *source = group.mutable_k8s_object()->mutable_cj();
	source->mutable_common()->set_name("other");
	source->mutable_common()->set_uid("other-uid");
	source->set_schedule("0 1 * * *");
	source->set_status_active(7);
	k8s_cronjob cj;
	legacy_k8s::export_k8s_object({}, group, &cj, true);
	EXPECT_EQ("nightly", cj.common().name());
	EXPECT_EQ("cj-uid", cj.common().uid());
	EXPECT_EQ("0 1 * * *", cj.schedule());
	EXPECT_EQ(7u, cj.status_active());

	group.mutable_k8s_object()->mutable_cj()->clear_status_active();
	k8s_cronjob cleared;
	legacy_k8s::export_k8s_object({}, group, &cleared, true);
	EXPECT_FALSE(cleared.has_status_active());
}

TEST_F(legacy_k8s_protobuf_test, volumes_and_storage_classes_from_their_objects)
{
	container_group pv_group = group_of("k8s_persistentvolume", "pv-uid");
	k8s_persistentvolume *pv_source = pv_group.mutable_k8s_object()->mutable_pv();
	pv_source->mutable_claim_ref()->set_name("claim");
	pv_source->mutable_claim_ref()->set_uid("claim-uid");
	pv_source->mutable_claim_ref()->set_namespace_("ns1");
	pv_source->mutable_claim_ref()->add_labels()->set_key("not copied");
	k8s_persistentvolume pv;
	legacy_k8s::export_k8s_object({}, pv_group, &pv, true);
	EXPECT_EQ("claim", pv.claim_ref().name());
	EXPECT_EQ("claim-uid", pv.claim_ref().uid());
	EXPECT_EQ("ns1", pv.claim_ref().namespace_());
	EXPECT_TRUE(pv.claim_ref().labels().empty());
	EXPECT_TRUE(pv.status().has_phase());

	// Another kind's object: defaults, claim_ref still present.
	container_group other = group_of("k8s_persistentvolume", "pv2");
	other.mutable_k8s_object()->mutable_sc();
	k8s_persistentvolume pv2;
	legacy_k8s::export_k8s_object({}, other, &pv2, true);
	EXPECT_TRUE(pv2.has_claim_ref());
	EXPECT_EQ("", pv2.claim_ref().name());

	container_group pvc_group = group_of("k8s_persistentvolumeclaim", "pvc-uid");
	k8s_persistentvolumeclaim *pvc_source = pvc_group.mutable_k8s_object()->mutable_pvc();
	pvc_source->mutable_status()->add_conditions();
	pvc_source->add_access_modes(VOLUME_ACCESS_MODE_READ_ONLY_MANY);
	k8s_persistentvolumeclaim pvc;
	legacy_k8s::export_k8s_object({}, pvc_group, &pvc, true);
	EXPECT_EQ(1, pvc.status().conditions_size());
	ASSERT_EQ(1, pvc.access_modes_size());
	EXPECT_EQ(VOLUME_ACCESS_MODE_READ_ONLY_MANY, pvc.access_modes(0));

	container_group sc_group = group_of("k8s_storageclass", "sc-uid");
	sc_group.mutable_k8s_object()->mutable_sc()->set_provisioner("disk.io");
	sc_group.mutable_k8s_object()->mutable_sc()->set_created(42);
	k8s_storage_class sc;
	legacy_k8s::export_k8s_object({}, sc_group, &sc, true);
	EXPECT_EQ("disk.io", sc.provisioner());
	EXPECT_EQ(42u, sc.created());
}

TEST_F(legacy_k8s_protobuf_test, pod_status_counter_takes_its_tag_and_first_count)
{
	container_group group = group_of("podstatuscounter", "c",
	                                 {{"kubernetes.podstatuscounter.label.status", "Running"}});
	add_metric(group, "kubernetes.podstatuscounter.count", 12.7);
	add_metric(group, "kubernetes.podstatuscounter.count", 99);
	pod_status_count count;
	legacy_k8s::export_k8s_object<pod_status_count>({}, group, &count, true);
	EXPECT_EQ("Running", count.status());
	EXPECT_EQ(12u, count.count());

	pod_status_count empty;
	legacy_k8s::export_k8s_object<pod_status_count>({}, group_of("podstatuscounter", "d"),
	                                                &empty, true);
	EXPECT_FALSE(empty.has_status());
	EXPECT_FALSE(empty.has_count());
}

TEST_F(legacy_k8s_protobuf_test, from_common_adds_tags_and_parents)
{
	k8s_common common;
	common.set_name("p1");
	common.set_uid("p-uid");
	common.set_namespace_("ns1");
	k8s_pair *label = common.add_labels();
	label->set_key("app");
	label->set_value("web");
	k8s_pair *parent = common.add_parents();
	parent->set_key("k8s_replicaset");
	parent->set_value("rs-uid");

	container_group group;
	(*group.mutable_tags())["kept"] = "yes";
	add_parent(group, "k8s_node", "n-uid");
	legacy_k8s::from_common("k8s_pod", common, group, "kubernetes.pod.");
	EXPECT_EQ("k8s_pod", group.uid().kind());
	EXPECT_EQ("p-uid", group.uid().id());
	EXPECT_EQ("p1", group.tags().at("kubernetes.pod.name"));
	EXPECT_EQ("web", group.tags().at("kubernetes.pod.label.app"));
	EXPECT_EQ("yes", group.tags().at("kept"));
	EXPECT_EQ((std::vector<std::string>{"k8s_node/n-uid", "k8s_namespace/ns1",
	                                    "k8s_replicaset/rs-uid"}),
	          uids(group.parents()));

	// A namespace has no namespace parent.
	container_group ns;
	legacy_k8s::from_common("k8s_namespace", common, ns, "kubernetes.namespace.");
	EXPECT_EQ(std::vector<std::string>{"k8s_replicaset/rs-uid"}, uids(ns.parents()));

	// And back: the same name, labels and namespace.
	k8s_common back;
	legacy_k8s::fill_common({}, group, &back, "kubernetes.pod.");
	EXPECT_EQ("p1", back.name());
	EXPECT_EQ(std::vector<std::string>{"app=web"}, pairs(back.labels()));
	EXPECT_EQ("ns1", back.namespace_());
}

TEST_F(legacy_k8s_protobuf_test, set_namespace_maps_known_ids_only)
{
	const std::unordered_map<std::string, std::string> names{{"ns-uid", "prod"}};
	k8s_common known;
	known.set_namespace_("ns-uid");
	legacy_k8s::set_namespace(&known, names);
	EXPECT_EQ("prod", known.namespace_());

	k8s_common unknown;
	unknown.set_name("n");
	unknown.set_namespace_("other");
	legacy_k8s::set_namespace(&unknown, names);
	EXPECT_EQ("other", unknown.namespace_());
	EXPECT_EQ("n", unknown.name());
}

TEST_F(legacy_k8s_protobuf_test, the_notice_windows_are_bounded_whatever_the_names_a_peer_sends)
{
	// Far after the other tests' windows, so theirs have all run out.
	const uint64_t start_s = 10000000;
	m_clock.set(start_s);
	const size_t most = legacy_k8s::keyed_ratelimit::MAX_KEYS;
	container_group group = group_of("k8s_deployment", "d-uid");
	for(size_t i = 0; i < 2 * most; i++)
	{
		(*group.mutable_tags())["peer.tag." + std::to_string(i)] = "v";
	}
	k8s_deployment deployment;
	legacy_k8s::export_k8s_object({}, group, &deployment, false);
	EXPECT_EQ(most, m_sink_log.count("ignoring tag <peer.tag."));

	// The names it tracks keep their windows; new ones wait for room.
	legacy_k8s::export_k8s_object({}, group, &deployment, false);
	EXPECT_EQ(most, m_sink_log.count("ignoring tag <peer.tag."));

	// Once the windows ran out, their room goes to whoever comes next.
	m_clock.set(start_s + 601);
	const container_group late = group_of("k8s_deployment", "d-uid", {{"late.tag", "v"}});
	legacy_k8s::export_k8s_object({}, late, &deployment, false);
	EXPECT_EQ(1u, m_sink_log.count("ignoring tag <late.tag>"));
}

TEST(keyed_ratelimit, a_full_map_refuses_and_counts_new_keys_until_a_window_runs_out)
{
	legacy_k8s::keyed_ratelimit limits(2, 10);
	const size_t most = legacy_k8s::keyed_ratelimit::MAX_KEYS;
	for(size_t i = 0; i < most; i++)
	{
		ASSERT_TRUE(limits.allows(std::to_string(i), 100));
	}
	EXPECT_TRUE(limits.allows("0", 105)) << "the burst of a tracked key";
	EXPECT_FALSE(limits.allows("0", 106));
	EXPECT_FALSE(limits.allows("new", 110));
	EXPECT_FALSE(limits.allows("other", 110));
	EXPECT_EQ(2u, limits.untracked());
	EXPECT_EQ(most, limits.size());
	EXPECT_TRUE(limits.allows("new", 111));
	EXPECT_EQ(1u, limits.size()) << "every window had run out";
}
