#include "k8s_store/k8s_hpa_store.h"
#include "k8s_store/k8s_pod_store.h"
#include "k8s_store/k8s_store_manager.h"
#include "k8s_store_fixture.h"
#include "trovi_log_recorder.h"

namespace
{
using manager_test = k8s_store_fixture;
using builder_t = k8s_store_manager_builder<k8s_pod_store, k8s_hpa_store>;

size_t position_of(const std::vector<std::string> &lines, const std::string &text)
{
	for(size_t i = 0; i < lines.size(); ++i)
	{
		if(lines[i].find(text) != std::string::npos)
		{
			return i;
		}
	}
	return lines.size();
}
} // namespace

TEST_F(manager_test, disabled_it_holds_no_store_and_says_so_once_per_store_type)
{
	trovi_log_recorder recorded;
	k8s_store_manager manager = builder_t(false);
	EXPECT_EQ(2u, recorded.count("k8s store manager disabled"));

	add({"k8s_deployment", "d1"}, "ns", {{"kubernetes.deployment.name", "web"}});
	manager.handle_add({"k8s_deployment", "d1"}, m_store);
	manager.handle_update({"k8s_deployment", "d1"}, m_store);
	manager.handle_delete({"k8s_deployment", "d1"}, m_store);
	manager.print_store_status();
	manager.clear();
	EXPECT_EQ(0u, manager.size());
	EXPECT_FALSE(m_log.contains("STORE STAT"));
}

TEST_F(manager_test, enabled_the_autoscaler_store_is_told_before_the_pod_store)
{
	k8s_store_manager manager = builder_t(true);
	add({"k8s_deployment", "d1"}, "ns", {{"kubernetes.deployment.name", "web"}});
	add({"k8s_pod", "p1"}, "ns", {{"kubernetes.pod.label.app", "web"}});
	manager.handle_add({"k8s_deployment", "d1"}, m_store);
	manager.handle_add({"k8s_pod", "p1"}, m_store);
	EXPECT_EQ(2u, manager.size()) << "one target, one pod";

	m_log.clear();
	manager.print_store_status();
	const auto lines = m_log.lines();
	const size_t hpa = position_of(lines, "STORE STAT targets: 1 - hpa: 0");
	const size_t pods = position_of(lines, "STORE STAT pods: 1 - services: 0");
	ASSERT_LT(hpa, lines.size()) << m_log.joined();
	ASSERT_LT(pods, lines.size()) << m_log.joined();
	EXPECT_LT(hpa, pods);

	manager.clear();
	EXPECT_EQ(0u, manager.size());
}

TEST_F(manager_test, kind_and_name_come_from_the_kind_s_name_tag_only)
{
	tavrixproto::container_group cg;
	cg.mutable_uid()->set_kind("k8s_deployment");
	EXPECT_EQ(std::make_pair(std::string("k8s_deployment"), std::string()),
	          k8s_object_store::get_cg_kind_and_name(cg));
	(*cg.mutable_tags())["kubernetes.deployment.name"] = "web";
	EXPECT_EQ("web", k8s_object_store::get_cg_kind_and_name(cg).second);
	cg.mutable_uid()->set_kind("k8s_pod");
	(*cg.mutable_tags())["kubernetes.pod.name"] = "p";
	EXPECT_EQ(std::make_pair(std::string("k8s_pod"), std::string()),
	          k8s_object_store::get_cg_kind_and_name(cg));
}

TEST_F(manager_test, a_link_is_set_once_and_a_repeat_is_warned_about)
{
	k8s_hpa_store store;
	k8s_object_store::links_t field;
	store.set_link_or_warn(&field, {"k8s_pod", "a"});
	store.set_link_or_warn(&field, {"k8s_pod", "a"});
	store.set_link_or_warn(&field, {"k8s_pod", "b"});
	ASSERT_EQ(2, field.size());
	EXPECT_EQ("b", field.Get(1).id());
	EXPECT_EQ(1u, m_log.count("link to <k8s_pod,a> already set"));

	auto absent = k8s_object_store::has_key({"k8s_pod", "none"}, m_store);
	EXPECT_FALSE(absent.first);
	EXPECT_FALSE(absent.second);
	EXPECT_TRUE(m_log.contains("key <k8s_pod,none> not present in infrastructure state"));
}
