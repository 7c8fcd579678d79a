// Workloads of containers from a test-written infrastructure graph, and the
// labels they give the containers of a report.
#include "baseliner_fixture.h"
#include "containers/trovi_container_info.h"
#include "infrastructure_state/infrastructure_state.h"
#include "tavrix.pb.h"

#include <map>

namespace
{
using namespace baseliner_test;
using tag_map = std::map<std::string, std::string>;

class baseliner_workload : public baseliner_fixture
{
protected:
	baseliner_workload()
	{
		process(100, "srv");
		infrastructure_state::c_k8s_url.set("https://10.0.0.1:6443");
		infrastructure_state::parameters params;
		params.root_dir = m_dir.path();
		params.k8s_cluster_name = "prod";
		m_state = std::make_unique<infrastructure_state>(
		    std::move(params), &m_state_inspector, nullptr, nullptr, false);
		infrastructure_state::c_k8s_url.set("");

		add({"k8s_namespace", "ns1"}, {{"kubernetes.namespace.name", "shop"}});
		add({"k8s_deployment", "d1"}, {{"kubernetes.deployment.name", "web"}});
		add({"k8s_replicaset", "rs1"}, {{"kubernetes.replicaSet.name", "web-5d4"}});
		add({"k8s_pod", "p1"}, {}, "shop");
		add({"container", "c1"},
		    {{"container.label.io.kubernetes.container.name", "nginx"}});
		link({"k8s_namespace", "ns1"}, {"k8s_deployment", "d1"});
		link({"k8s_deployment", "d1"}, {"k8s_replicaset", "rs1"});
		link({"k8s_namespace", "ns1"}, {"k8s_replicaset", "rs1"});
		link({"k8s_replicaset", "rs1"}, {"k8s_pod", "p1"});
		link({"k8s_namespace", "ns1"}, {"k8s_pod", "p1"});
		link({"k8s_pod", "p1"}, {"container", "c1"});
	}

	void add(const congroup_key &key, const tag_map &tags, const std::string &ns = "")
	{
		auto group = m_state->store().add_or_get_write(key);
		group->mutable_uid()->set_kind(key.first);
		group->mutable_uid()->set_id(key.second);
		for(const auto &tag : tags)
		{
			(*group->mutable_tags())[tag.first] = tag.second;
		}
		if(!ns.empty())
		{
			group->set_namespace_(ns);
		}
	}

	void link(const congroup_key &parent, const congroup_key &child)
	{
		auto *up = m_state->store().add_or_get_write(child)->add_parents();
		up->set_kind(parent.first);
		up->set_id(parent.second);
		auto *down = m_state->store().add_or_get_write(parent)->add_children();
		down->set_kind(child.first);
		down->set_id(child.second);
	}

	trovi m_state_inspector;
	std::unique_ptr<infrastructure_state> m_state;
};

TEST_F(baseliner_workload, a_deployments_container_resolves_pod_and_top_controller)
{
	trovi_baseliner &baseliner = open();
	const baseline_k8s_workload w = baseliner.get_workload("c1", m_state.get());
	EXPECT_EQ(w.m_container_name, "nginx");
	EXPECT_EQ(w.m_namespace, "shop");
	EXPECT_EQ(w.m_type, "k8s_deployment");
	EXPECT_EQ(w.m_name, "web");
}

TEST_F(baseliner_workload, a_bare_pod_gives_namespace_and_container_name_only)
{
	add({"k8s_pod", "p2"}, {}, "shop");
	add({"container", "c2"}, {{"container.label.io.kubernetes.container.name", "job"}});
	link({"k8s_namespace", "ns1"}, {"k8s_pod", "p2"});
	link({"k8s_pod", "p2"}, {"container", "c2"});
	trovi_baseliner &baseliner = open();
	const baseline_k8s_workload w = baseliner.get_workload("c2", m_state.get());
	EXPECT_EQ(w.m_container_name, "job");
	EXPECT_EQ(w.m_namespace, "shop");
	EXPECT_EQ(w.m_type, "");
	EXPECT_EQ(w.m_name, "");
}

TEST_F(baseliner_workload, other_kinds_fall_back_to_a_two_dot_name_tag)
{
	add({"k8s_cronjob", "cj"},
	    {{"kubernetes.pod.label.name", "no"}, {"kubernetes.cronjob.name", "nightly"}});
	add({"k8s_job", "j1"}, {{"kubernetes.job.name", "nightly-1"}});
	add({"k8s_pod", "p3"}, {}, "shop");
	add({"container", "c3"}, {});
	link({"k8s_namespace", "ns1"}, {"k8s_cronjob", "cj"});
	link({"k8s_cronjob", "cj"}, {"k8s_job", "j1"});
	link({"k8s_job", "j1"}, {"k8s_pod", "p3"});
	link({"k8s_pod", "p3"}, {"container", "c3"});
	trovi_baseliner &baseliner = open();
	const baseline_k8s_workload w = baseliner.get_workload("c3", m_state.get());
	EXPECT_EQ(w.m_type, "k8s_cronjob");
	EXPECT_EQ(w.m_name, "nightly");
	EXPECT_EQ(w.m_namespace, "shop");
	EXPECT_EQ(w.m_container_name, "");
}

TEST_F(baseliner_workload, an_unknown_container_has_no_workload)
{
	trovi_baseliner &baseliner = open();
	const baseline_k8s_workload w = baseliner.get_workload("nope", m_state.get());
	EXPECT_TRUE(w.m_namespace.empty() && w.m_name.empty() && w.m_type.empty() &&
	            w.m_container_name.empty());
}

TEST_F(baseliner_workload, report_containers_carry_the_non_empty_kubernetes_labels)
{
	add({"container", "c4"}, {});
	trovi_baseliner &baseliner = run();
	m_analyzer->set_infra_state(m_state.get());
	for(const char *id : {"c1", "c4"})
	{
		auto info = std::make_shared<trovi_container_info>();
		info->m_id = id;
		m_inspector->m_container_manager.add_container(info);
	}
	const auto &fp = report(baseliner);
	ASSERT_EQ(fp.container_size(), 2);
	const auto &labels = fp.container(0).labels();
	EXPECT_EQ(labels.size(), 5u);
	EXPECT_EQ(labels.at("kubernetes.cluster.name"), "prod");
	EXPECT_EQ(labels.at("kubernetes.namespace.name"), "shop");
	EXPECT_EQ(labels.at("kubernetes.workload.name"), "web");
	EXPECT_EQ(labels.at("kubernetes.workload.type"), "k8s_deployment");
	EXPECT_EQ(labels.at("kubernetes.container.name"), "nginx");
	const auto &bare = fp.container(1).labels();
	EXPECT_EQ(bare.size(), 1u);
	EXPECT_EQ(bare.at("kubernetes.cluster.name"), "prod");
}
} // namespace
