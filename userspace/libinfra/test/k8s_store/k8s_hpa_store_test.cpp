#include "k8s_store/k8s_hpa_store.h"
#include "k8s_store_fixture.h"

namespace
{
const congroup_key HPA{"k8s_hpa", "h1"};
const congroup_key HPA2{"k8s_hpa", "h2"};
const congroup_key WEB{"k8s_deployment", "d1"};

class hpa_store_test : public k8s_store_fixture
{
protected:
	void hpa(const congroup_key &key, const std::string &kind, const std::string &name)
	{
		add(key, "ns", {},
		    {{"hpa.scale.target.ref.kind", kind}, {"hpa.scale.target.ref.name", name}});
		m_hpas.handle_add(key, m_store);
	}

	void deployment(const std::string &name)
	{
		std::map<std::string, std::string> tags;
		if(!name.empty())
		{
			tags["kubernetes.deployment.name"] = name;
		}
		add(WEB, "ns", tags);
		m_hpas.handle_add(WEB, m_store);
	}

	std::string status()
	{
		m_log.clear();
		m_hpas.print_store_status();
		return m_log.joined();
	}

	k8s_hpa_store m_hpas;
};
} // namespace

TEST_F(hpa_store_test, a_target_seen_first_becomes_the_child_at_once)
{
	deployment("web");
	hpa(HPA, "Deployment", "web");
	EXPECT_TRUE(links(group(HPA).children(), WEB));
	EXPECT_NE(std::string::npos, status().find("STORE STAT targets: 1 - hpa: 0"));

	// An update resolves again without a second child.
	m_hpas.handle_update(HPA, m_store);
	EXPECT_EQ(1, group(HPA).children_size());
}

TEST_F(hpa_store_test, an_autoscaler_seen_first_waits_for_its_target)
{
	hpa(HPA, "Deployment", "web");
	EXPECT_NE(std::string::npos, status().find("STORE STAT targets: 0 - hpa: 1"));
	EXPECT_TRUE(m_hpas.has_hpa_waiting_for_target());
	deployment("web");
	EXPECT_TRUE(links(group(HPA).children(), WEB));
	EXPECT_FALSE(m_hpas.has_hpa_waiting_for_target());
	EXPECT_NE(std::string::npos, status().find("STORE STAT targets: 1 - hpa: 0"));
}

TEST_F(hpa_store_test, an_unmapped_target_kind_waits_for_ever)
{
	hpa(HPA, "StatefulSet", "web");
	EXPECT_TRUE(m_log.contains("Found unknown key: StatefulSet"));
	EXPECT_TRUE(m_log.contains("Could not find hpa target kind from congroup<k8s_hpa,h1>"));
	deployment("web");
	add({"k8s_statefulset", "web"}, "ns");
	m_hpas.handle_add({"k8s_statefulset", "web"}, m_store);
	EXPECT_EQ(0, group(HPA).children_size());
	EXPECT_TRUE(m_hpas.has_hpa_waiting_for_target());
}

TEST_F(hpa_store_test, a_target_without_its_name_tag_is_not_recorded)
{
	deployment("");
	EXPECT_TRUE(m_log.contains("unable to get kind and name from congroup"));
	EXPECT_EQ(0u, m_hpas.size());
}

TEST_F(hpa_store_test, deletes_take_out_the_waiting_entry_and_the_target_but_not_links)
{
	deployment("web");
	hpa(HPA, "Deployment", "web");
	m_hpas.handle_delete(WEB, m_store);
	EXPECT_EQ(0u, m_hpas.size());
	EXPECT_TRUE(links(group(HPA).children(), WEB));

	hpa(HPA2, "Deployment", "api");
	EXPECT_EQ(1u, m_hpas.size());
	m_hpas.handle_delete(HPA2, m_store);
	EXPECT_EQ(0u, m_hpas.size());
}

TEST_F(hpa_store_test, of_two_autoscalers_waiting_for_one_target_only_the_first_is_linked)
{
	hpa(HPA, "Deployment", "web");
	hpa(HPA2, "Deployment", "web");
	deployment("web");
	EXPECT_TRUE(links(group(HPA).children(), WEB));
	EXPECT_FALSE(links(group(HPA2).children(), WEB));
}

TEST_F(hpa_store_test, pods_and_services_pass_through_unchanged)
{
	add({"k8s_pod", "p"}, "ns");
	add({"k8s_service", "s"}, "ns");
	m_hpas.handle_add({"k8s_pod", "p"}, m_store);
	m_hpas.handle_add({"k8s_service", "s"}, m_store);
	EXPECT_EQ(0u, m_hpas.size());
}
