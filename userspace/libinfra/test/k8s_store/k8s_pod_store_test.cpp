#include "k8s_store/k8s_pod_store.h"
#include "k8s_store_fixture.h"

#include <string>
#include <vector>

namespace
{
const congroup_key POD1{"k8s_pod", "p1"};
const congroup_key POD2{"k8s_pod", "p2"};
const congroup_key SVC_A{"k8s_service", "sa"};
const congroup_key SVC_B{"k8s_service", "sb"};
const congroup_key NODE{"k8s_node", "n1"};
const congroup_key SET{"k8s_statefulset", "ss1"};

class pod_store_test : public k8s_store_fixture
{
protected:
	void pod(const congroup_key &key, const std::string &ns,
	         const std::map<std::string, std::string> &labels, const std::string &node = "",
	         uint32_t web_port = 0)
	{
		std::map<std::string, std::string> tags;
		for(const auto &label : labels)
		{
			tags["kubernetes.pod.label." + label.first] = label.second;
		}
		auto &cg = add(key, ns, tags);
		cg.set_node(node);
		if(web_port != 0)
		{
			auto *port = cg.add_ports();
			port->set_port(web_port);
			port->set_target_port(web_port);
			port->set_name("web");
		}
		m_pods.handle_add(key, m_store);
	}

	void service(const congroup_key &key, const std::string &name, const std::string &ns,
	             const std::map<std::string, std::string> &selectors, bool web_port = false)
	{
		auto &cg = add(key, ns, {{"kubernetes.service.name", name}});
		for(const auto &selector : selectors)
		{
			(*cg.mutable_selectors())[selector.first] = selector.second;
		}
		if(web_port)
		{
			auto *port = cg.add_ports();
			port->set_port(80);
			port->set_target_port(0);
			port->set_name("web");
		}
		m_pods.handle_add(key, m_store);
	}

	void statefulset(const std::string &ns, const std::string &service_name)
	{
		add(SET, ns, {}, {{"kubernetes.statefulset.service.name", service_name}});
		m_pods.handle_add(SET, m_store);
	}

	k8s_pod_store m_pods;
};
} // namespace

TEST_F(pod_store_test, selectors_pick_pods_of_their_namespace_by_every_selector)
{
	struct
	{
		std::map<std::string, std::string> labels;
		std::string ns;
		std::map<std::string, std::string> selectors;
		bool served;
	} cases[] = {
	    {{{"app", "web"}, {"tier", "front"}}, "ns", {{"app", "web"}}, true},
	    {{{"app", "db"}}, "ns", {{"app", "web"}}, false},
	    {{{"app", "web"}}, "other", {{"app", "web"}}, false},
	    {{{"app", "web"}}, "ns", {}, false},
	    {{}, "ns", {{"app", "web"}}, false},
	    {{{"app", "web"}}, "ns", {{"app", "web"}, {"tier", "back"}}, false},
	};
	for(const auto &c : cases)
	{
		auto labels = c.labels;
		auto selectors = c.selectors;
		k8s_pod_store::pod p("p", c.ns, "", std::move(labels), {});
		k8s_pod_store::service s("s", "svc", "ns", std::move(selectors));
		EXPECT_EQ(c.served, s.serves_pod(p)) << c.ns << " " << c.labels.size();
	}
}

TEST_F(pod_store_test, labels_come_from_label_tags_and_a_bare_label_tag_gives_none)
{
	tavrixproto::container_group cg;
	(*cg.mutable_tags())["kubernetes.pod.label.app"] = "web";
	(*cg.mutable_tags())["kubernetes.pod.label"] = "x";
	(*cg.mutable_tags())["kubernetes.pod.name"] = "p";
	EXPECT_EQ((k8s_pod_store::label_map_t{{"app", "web"}}), m_pods.get_labels_from_cg(cg));
}

TEST_F(pod_store_test, services_before_the_pod_give_it_only_the_first_by_name)
{
	service(SVC_B, "b-svc", "ns", {{"app", "web"}});
	service(SVC_A, "a-svc", "ns", {{"app", "web"}});
	pod(POD1, "ns", {{"app", "web"}});
	EXPECT_TRUE(links(group(POD1).parents(), SVC_A));
	EXPECT_FALSE(links(group(POD1).parents(), SVC_B));
	EXPECT_TRUE(links(group(SVC_A).children(), POD1));
}

TEST_F(pod_store_test, services_after_the_pod_each_become_its_parent)
{
	pod(POD1, "ns", {{"app", "web"}});
	service(SVC_B, "b-svc", "ns", {{"app", "web"}});
	service(SVC_A, "a-svc", "ns", {{"app", "web"}});
	EXPECT_TRUE(links(group(POD1).parents(), SVC_A));
	EXPECT_TRUE(links(group(POD1).parents(), SVC_B));
	EXPECT_TRUE(links(group(SVC_B).children(), POD1));
}

TEST_F(pod_store_test, a_named_service_port_takes_the_number_of_the_pods_port)
{
	pod(POD1, "ns", {{"app", "web"}}, "", 8080);
	pod(POD2, "ns", {{"app", "web"}}, "", 8080);
	service(SVC_A, "a-svc", "ns", {{"app", "web"}}, true);
	EXPECT_EQ(8080u, group(SVC_A).ports(0).target_port());
	EXPECT_TRUE(m_log.contains("resolving port web to 8080")) << m_log.joined();

	service(SVC_B, "b-svc", "ns", {{"app", "none"}}, true);
	EXPECT_EQ(0u, group(SVC_B).ports(0).target_port());
	EXPECT_TRUE(m_log.contains("unable to resolve port web"));
}

TEST_F(pod_store_test, nodes_link_their_pods_whichever_comes_first)
{
	pod(POD1, "ns", {{"app", "web"}}, "node-1");
	auto &node = add(NODE);
	node.set_node("node-1");
	m_pods.handle_add(NODE, m_store);
	EXPECT_TRUE(links(group(POD1).parents(), NODE));
	EXPECT_TRUE(links(group(NODE).children(), POD1));

	pod(POD2, "ns", {{"app", "web"}}, "node-1");
	EXPECT_TRUE(links(group(POD2).parents(), NODE));

	// Deleting the pod drops its services but keeps the node.
	service(SVC_A, "a-svc", "ns", {{"app", "web"}});
	ASSERT_TRUE(links(group(SVC_A).children(), POD2));
	const size_t before = m_pods.size();
	m_pods.handle_delete(POD2, m_store);
	EXPECT_EQ(before - 1, m_pods.size());
	EXPECT_FALSE(links(group(POD2).parents(), SVC_A));
	EXPECT_TRUE(links(group(POD2).parents(), NODE));
	EXPECT_FALSE(links(group(SVC_A).children(), POD2));
	EXPECT_TRUE(links(group(SVC_A).children(), POD1));

	// Back under the same uid with labels the service does not select.
	pod(POD2, "ns", {{"app", "db"}}, "node-1");
	EXPECT_EQ(before, m_pods.size());
	EXPECT_FALSE(links(group(POD2).parents(), SVC_A));
	EXPECT_FALSE(links(group(SVC_A).children(), POD2));
}

TEST_F(pod_store_test, a_statefulset_waits_for_its_service_in_its_own_namespace)
{
	statefulset("ns", "db");
	m_pods.print_store_status();
	EXPECT_TRUE(m_log.contains("orphan statefulsets: 1"));

	service(SVC_B, "db", "elsewhere", {{"app", "db"}});
	EXPECT_FALSE(links(group(SET).parents(), SVC_B));
	m_log.clear();
	m_pods.print_store_status();
	EXPECT_TRUE(m_log.contains("orphan statefulsets: 1")) << m_log.joined();

	service(SVC_A, "db", "ns", {{"app", "db"}});
	EXPECT_TRUE(links(group(SET).parents(), SVC_A));
	m_log.clear();
	m_pods.print_store_status();
	EXPECT_TRUE(m_log.contains("orphan statefulsets: 0")) << m_log.joined();
}

TEST_F(pod_store_test, removing_a_service_unlinks_its_pods_and_clear_empties_all)
{
	pod(POD1, "ns", {{"app", "web"}});
	service(SVC_A, "a-svc", "ns", {{"app", "web"}});
	ASSERT_TRUE(links(group(POD1).parents(), SVC_A));
	m_pods.handle_delete(SVC_A, m_store);
	EXPECT_FALSE(links(group(POD1).parents(), SVC_A));
	EXPECT_TRUE(m_log.contains("Removing service sa from pod p1"));

	// A node or a statefulset going changes nothing.
	const size_t before = m_pods.size();
	m_pods.handle_delete(NODE, m_store);
	EXPECT_EQ(before, m_pods.size());

	m_pods.clear();
	EXPECT_EQ(0u, m_pods.size());
	m_log.clear();
	m_pods.print_store_status();
	EXPECT_TRUE(
	    m_log.contains("STORE STAT pods: 0 - services: 0 - nodes: 0 - orphan statefulsets: 0"));
}

TEST_F(pod_store_test, a_services_pods_keep_their_order_through_readds_and_writes_from_elsewhere)
{
	service(SVC_A, "a-svc", "ns", {{"app", "web"}});
	for(int i = 0; i < 10; ++i)
	{
		pod({"k8s_pod", "p" + std::to_string(i)}, "ns", {{"app", "web"}});
	}
	m_pods.handle_add({"k8s_pod", "p3"}, m_store);
	EXPECT_TRUE(m_log.contains("link to <k8s_pod,p3> already set")) << m_log.joined();

	// Another writer drops p5 and appends a link of its own.
	{
		auto svc = m_store.get_write(SVC_A);
		auto *children = svc->mutable_children();
		children->erase(children->begin() + 5);
		auto *other = children->Add();
		other->set_kind("k8s_pod");
		other->set_id("x");
	}
	m_log.clear();
	m_pods.handle_add({"k8s_pod", "p5"}, m_store);
	EXPECT_FALSE(m_log.contains("link to <k8s_pod,p5> already set")) << m_log.joined();

	m_pods.handle_delete({"k8s_pod", "p2"}, m_store);
	m_log.clear();
	m_pods.handle_add({"k8s_pod", "p2"}, m_store);
	EXPECT_FALSE(m_log.contains("already set")) << m_log.joined();

	std::vector<std::string> ids;
	for(const auto &child : group(SVC_A).children())
	{
		ids.push_back(child.id());
	}
	EXPECT_EQ((std::vector<std::string>{"p0", "p1", "p3", "p4", "p6", "p7", "p8", "p9", "x",
	                                    "p5", "p2"}),
	          ids);
}

TEST_F(pod_store_test, a_node_added_again_links_none_of_its_pods_twice)
{
	pod(POD1, "ns", {{"app", "web"}}, "node-1");
	pod(POD2, "ns", {{"app", "web"}}, "node-1");
	auto &node = add(NODE);
	node.set_node("node-1");
	m_pods.handle_add(NODE, m_store);
	m_pods.handle_add(NODE, m_store);
	EXPECT_TRUE(m_log.contains("link to <k8s_pod,p1> already set")) << m_log.joined();
	EXPECT_TRUE(m_log.contains("link to <k8s_pod,p2> already set"));
	EXPECT_EQ(2, group(NODE).children_size());
}
