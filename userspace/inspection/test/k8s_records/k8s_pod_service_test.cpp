/*
 * Checks how pod and service JSON turns into record fields, mostly through the static extraction
 * functions of the two handlers. Pod tests cover container ids, containers, addresses and restart
 * counts. Service ports also depend on pods: a target port given by name is looked up in the
 * containers of the selected pods. If none declares it, the port waits in the service until
 * resolve_waiting_ports is called with a pod that does.
 */
#include "json_text.h"
#include "k8s/k8s_pod_handler.h"
#include "k8s/k8s_service_handler.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"
#include "trovi_log_lines.h"

#include <gtest/gtest.h>
#include <json/value.h>

namespace
{
TEST(k8s_pod_extraction, container_ids_regular_then_init)
{
	// Ids of regular containers come before those of init containers. An entry without an id, or
	// with one that is not a string, is skipped and does not end the walk.
	const Json::Value item = parse_json(R"({
		"containerStatuses":[{"containerID":"docker://a"},{"name":"pending"},{"containerID":"docker://b"}],
		"initContainerStatuses":[{"containerID":"containerd://i"},{"containerID":{}}]})");
	EXPECT_EQ((k8s_pod_t::container_id_list{"docker://a", "docker://b", "containerd://i"}),
	          k8s_pod_handler::extract_pod_container_ids(item));
	EXPECT_TRUE(k8s_pod_handler::extract_pod_container_ids(parse_json("{}")).empty());
	EXPECT_TRUE(
	    k8s_pod_handler::extract_pod_container_ids(parse_json(R"({"containerStatuses":"x"})"))
	        .empty());
}

TEST(k8s_pod_extraction, containers_stop_at_the_first_without_a_name)
{
	trovi_log_lines log;
	// The second container has no name, which ends the walk: "never" is not read although it is
	// valid, and "web" is kept.
	const Json::Value item = parse_json(R"({"containers":[
		{"name":"web","ports":[{"name":"http","containerPort":80,"protocol":"TCP"},{"name":"x"},{"containerPort":-5,"protocol":"UDP"},{}]},
		{"ports":[{"name":"late","containerPort":1}]},
		{"name":"never"}]})");
	const k8s_pod_t::container_list containers = k8s_pod_handler::extract_pod_containers(item);
	ASSERT_EQ(1u, containers.size());
	const k8s_container &web = containers[0];
	EXPECT_EQ("web", web.m_name);
	// Incomplete ports are kept, not dropped. "x", the one with -5 and the empty one get port 0,
	// hence three port lines; "x" and the empty one also lack a protocol, hence one line for each.
	ASSERT_EQ(4u, web.m_ports.size());
	EXPECT_EQ("http", web.m_ports[0].m_name);
	EXPECT_EQ(80u, web.m_ports[0].m_port);
	EXPECT_EQ("TCP", web.m_ports[0].m_protocol);
	EXPECT_EQ(0u, web.m_ports[1].m_port);
	EXPECT_EQ("", web.m_ports[1].m_protocol);
	EXPECT_EQ(0u, web.m_ports[2].m_port) << "a negative port reads as missing";
	EXPECT_EQ("UDP", web.m_ports[2].m_protocol);
	EXPECT_EQ(3u, log.count("Port not found, setting value to 0"));
	EXPECT_EQ(1u, log.count("Protocol not found for port: x"));
	EXPECT_EQ(1u, log.count("Protocol not found for port: [NO NAME]"));
	EXPECT_EQ(trovi_logger::SEV_WARNING, log.severity_of("Protocol not found"));
	EXPECT_TRUE(k8s_pod_handler::extract_pod_containers(parse_json("{}")).empty());
}

TEST(k8s_pod_extraction, addresses_replace_only_when_given)
{
	k8s_pod_t pod("p", "u", "ns");
	pod.m_node_name = "old-node";
	pod.m_host_ip = "1.1.1.1";
	pod.m_pod_ip = "2.2.2.2";
	// An empty string, a null or an object leaves the old address in place; only a non-empty
	// string replaces it.
	k8s_pod_handler::extract_pod_data(
	    parse_json(R"({"nodeName":"n","hostIP":"","podIP":null})"), pod);
	EXPECT_EQ("n", pod.m_node_name);
	EXPECT_EQ("1.1.1.1", pod.m_host_ip);
	EXPECT_EQ("2.2.2.2", pod.m_pod_ip);
	k8s_pod_handler::extract_pod_data(parse_json(R"({"hostIP":"3.3.3.3","podIP":{"a":1}})"),
	                                  pod);
	EXPECT_EQ("3.3.3.3", pod.m_host_ip);
	EXPECT_EQ("2.2.2.2", pod.m_pod_ip);
}

TEST(k8s_pod_extraction, restart_total_counts_integers_of_regular_containers)
{
	// A count that is a string or does not fit 32 bits is left out while the others still add up,
	// and init containers are not counted. The sum needs 64 bits: 2147483647 twice is 4294967294.
	struct
	{
		const char *item;
		int64_t total;
	} cases[] = {
	    {R"({})", 0},
	    {R"({"containerStatuses":[{"restartCount":2},{"restartCount":3}]})", 5},
	    {R"({"containerStatuses":[{"restartCount":"4"},{"restartCount":1}]})", 1},
	    {R"({"containerStatuses":[{"restartCount":4294967296},{"restartCount":1}]})", 1},
	    {R"({"containerStatuses":[{"restartCount":1}],"initContainerStatuses":[{"restartCount":9}]})",
	     1},
	    {R"({"containerStatuses":[{"restartCount":2147483647},{"restartCount":2147483647}]})",
	     4294967294LL},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.total, k8s_pod_handler::extract_pod_restart_count(parse_json(c.item)))
		    << c.item;
	}
}

TEST(k8s_pod_extraction, restart_rule_sequence)
{
	struct step
	{
		int64_t total;
		int32_t count;
		int32_t diff;
		const char *warning;
	};
	// The steps share one pod, so their order matters. The first count has no earlier value (-1),
	// so the diff is 0. Then 5 - 3 gives 2, a drop to 4 is stored with diff 0, and 7 - 4 gives 3.
	// Totals of -1 and 4294967294 are outside the accepted range and leave count and diff alone,
	// so the last 7 is compared with 7 and gives 0.
	const step steps[] = {
	    {3, 3, 0, nullptr},
	    {5, 5, 2, nullptr},
	    {4, 4, 0,
	     "Unexpected K8S pod restart count received (4, last recorded value 5), resetting diff "
	     "to "
	     "zero."},
	    {7, 7, 3, nullptr},
	    {-1, 7, 3, "Unexpected K8S pod restart count received: -1"},
	    {4294967294LL, 7, 3, "Unexpected K8S pod restart count received: 4294967294"},
	    {7, 7, 0, nullptr},
	};
	trovi_log_lines log;
	k8s_pod_t pod("p", "u", "ns");
	for(const step &s : steps)
	{
		SCOPED_TRACE(s.total);
		// Keeps a warning of an earlier step from satisfying or failing the checks of this one.
		log.clear();
		k8s_pod_handler::apply_restart_count(pod, s.total);
		EXPECT_EQ(s.count, pod.m_restart_count);
		EXPECT_EQ(s.diff, pod.m_restart_count_diff);
		if(s.warning != nullptr)
		{
			EXPECT_EQ(trovi_logger::SEV_WARNING, log.severity_of(s.warning));
		}
		else
		{
			EXPECT_FALSE(log.contains("Unexpected"));
		}
	}
}

class k8s_service_ports : public ::testing::Test
{
protected:
	k8s_service_ports() : m_service("svc", "s1", "shop")
	{
		// Matches the label that add_pod gives its pods, so in these tests the namespace alone
		// decides whether such a pod is selected.
		m_service.m_selectors = {{"app", "web"}};
	}

	// A pod the service selects, with one container per port list.
	void add_pod(const std::string &ns, std::vector<k8s_container::port_list> containers)
	{
		m_pods.emplace_back("pod" + std::to_string(m_pods.size()), "u", ns);
		m_pods.back().m_labels = {{"app", "web"}};
		// Containers are named c0, c1 and so on within a pod; a later test expects [c1] in a log
		// line.
		int i = 0;
		for(auto &ports : containers)
		{
			m_pods.back().m_containers.emplace_back("c" + std::to_string(i++), ports);
		}
	}

	void extract(const std::string &ports_json)
	{
		// Uses the pods present at this moment and updates m_service in place, so ports from an
		// earlier extract in the same test carry over.
		k8s_service_handler::extract_services_data(
		    parse_json(R"({"clusterIP":"10.0.0.9","ports":)" + ports_json + "}"), m_service,
		    m_pods);
	}

	k8s_service_t m_service;
	k8s_pods m_pods;
	trovi_log_lines m_log;
};

TEST_F(k8s_service_ports, numeric_and_missing_target_ports)
{
	// Only the first of the six entries is usable. The others have no target, a port that is
	// negative or a string, or a target that is negative or a boolean. They are dropped, with a
	// single line about an unsupported type.
	extract(R"([{"port":80,"protocol":"TCP","targetPort":8080,"nodePort":30080},{"port":81},
		{"port":-1,"targetPort":1},{"port":"82","targetPort":82},{"port":83,"targetPort":-8},
		{"port":84,"targetPort":true}])");
	EXPECT_EQ("10.0.0.9", m_service.m_cluster_ip);
	ASSERT_EQ(1u, m_service.m_ports.size());
	EXPECT_EQ(80u, m_service.m_ports[0].m_port);
	EXPECT_EQ("TCP", m_service.m_ports[0].m_protocol);
	EXPECT_EQ(8080u, m_service.m_ports[0].m_target_port);
	EXPECT_EQ(30080u, m_service.m_ports[0].m_node_port);
	EXPECT_EQ(1u, m_log.count("Port of unknown or unsupported type."));
}

TEST_F(k8s_service_ports, named_target_port_from_the_pods_that_declare_it)
{
	// Runs with the declaring pod first and then second, so a lookup that stopped at the first
	// selected pod would fail one of the two.
	for(const bool first_has_port : {true, false})
	{
		SCOPED_TRACE(first_has_port);
		m_pods.clear();
		m_service.m_ports.clear();
		m_log.clear();
		k8s_container::port_list with = {{"api", 9000, "TCP"}};
		k8s_container::port_list without = {{"other", 1, "TCP"}};
		add_pod("shop", {first_has_port ? with : without});
		add_pod("shop", {first_has_port ? without : with});
		extract(R"([{"port":90,"targetPort":"api"}])");
		ASSERT_EQ(1u, m_service.m_ports.size());
		EXPECT_EQ(9000u, m_service.m_ports[0].m_target_port);
		EXPECT_FALSE(m_log.contains("no ports found"));
	}
	// Declared by none: the port waits, with one debug line per update.
	m_pods.clear();
	// An update that yields no port keeps the old ones, so the 9000 from the loop would otherwise
	// still be there.
	m_service.m_ports.clear();
	m_log.clear();
	add_pod("shop", {{{"other", 1, "TCP"}}, {{"other", 2, "TCP"}}});
	extract(R"([{"port":90,"targetPort":"api"}])");
	EXPECT_TRUE(m_service.m_ports.empty());
	// Two containers lack the port, yet there is one line: it is written for the port, not for
	// each container searched.
	EXPECT_EQ(1u, m_log.count("K8s: no selected pod of service [svc] declares port [api]"));
	EXPECT_EQ(trovi_logger::SEV_DEBUG,
	          m_log.severity_of("K8s: no selected pod of service [svc] declares port [api]"));
}

TEST_F(k8s_service_ports, a_waiting_named_port_is_filled_in_by_the_pod_that_declares_it)
{
	k8s_state_t state(false, 2);
	k8s_service_t &service = state.add_component(state.m_services, "svc", "svc-1", "shop");
	service.m_selectors = {{"app", "web"}};
	k8s_service_handler::extract_services_data(
	    parse_json(
	        R"({"ports":[{"port":90,"targetPort":"api"},{"port":80,"targetPort":8080}]})"),
	    service, state.m_pods);
	// There are no pods yet, so the numeric port is stored at once and the named one goes to the
	// waiting list.
	ASSERT_EQ(1u, service.m_ports.size());
	ASSERT_EQ(1u, service.m_waiting_ports.size());
	struct arrival
	{
		const char *ns;
		const char *app;
		const char *port_name;
		// The first three pods each miss one condition: the namespace, the label, then the port
		// name. The fourth meets all of them and must come last, because it empties the waiting
		// list.
		uint32_t target; // of port 90 afterwards; 0 while it waits
	} arrivals[] = {{"elsewhere", "web", "api", 0},
	                {"shop", "other", "api", 0},
	                {"shop", "web", "metrics", 0},
	                {"shop", "web", "api", 9000}};
	for(const arrival &a : arrivals)
	{
		SCOPED_TRACE(std::string(a.ns) + " " + a.app + " " + a.port_name);
		k8s_pod_t &pod = state.add_component(
		    state.m_pods, "p", "pod-" + std::to_string(state.m_pods.size()), a.ns);
		pod.m_labels = {{"app", a.app}};
		pod.m_containers.emplace_back("c",
		                              k8s_container::port_list{{a.port_name, 9000, "TCP"}});
		// Called after the labels and containers are set, since the match depends on both.
		k8s_service_handler::resolve_waiting_ports(state, pod);
		const k8s_service_t &after = state.m_services[0];
		EXPECT_EQ(a.target == 0 ? 1u : 0u, after.m_waiting_ports.size());
		ASSERT_EQ(a.target == 0 ? 1u : 2u, after.m_ports.size());
		if(a.target != 0)
		{
			// The resolved port is added behind port 80, although it came first in the JSON.
			EXPECT_EQ(a.target, after.m_ports[1].m_target_port);
			EXPECT_EQ(90u, after.m_ports[1].m_port);
		}
	}
}

TEST_F(k8s_service_ports, named_target_port_in_a_later_container)
{
	// Declares the same port name in another namespace; 7000 as the target would mean the
	// namespace was ignored.
	add_pod("elsewhere", {{{"api", 7000, "TCP"}}});
	add_pod("shop", {{{"other", 1, "TCP"}}, {{"api", 9100, "TCP"}}});
	extract(R"([{"port":90,"targetPort":"api"}])");
	ASSERT_EQ(1u, m_service.m_ports.size());
	EXPECT_EQ(9100u, m_service.m_ports[0].m_target_port);
	EXPECT_TRUE(m_log.contains("K8s: found port for service [svc], container [c1]"));
}

TEST_F(k8s_service_ports, nothing_selected_or_every_port_dropped_keeps_old_ports)
{
	extract(R"([{"port":80,"targetPort":8080}])");
	m_log.clear();
	// There are no pods to declare "api", and port 0 is dropped, so no new port results and the
	// earlier one stays.
	extract(R"([{"port":90,"targetPort":"api"},{"port":0,"targetPort":1}])");
	ASSERT_EQ(1u, m_service.m_ports.size());
	EXPECT_EQ(8080u, m_service.m_ports[0].m_target_port);
	EXPECT_FALSE(m_log.contains("port for service"));
	// An empty clusterIP does replace the old address, unlike the pod addresses, while the missing
	// ports leave the stored ones alone.
	k8s_service_handler::extract_services_data(parse_json(R"({"clusterIP":""})"), m_service,
	                                           m_pods);
	EXPECT_EQ("", m_service.m_cluster_ip);
	EXPECT_EQ(1u, m_service.m_ports.size());
	// A null document is reported in the log and does not throw.
	k8s_service_handler::extract_services_data(Json::Value(), m_service, m_pods);
	EXPECT_TRUE(
	    m_log.contains("Error while extracting data for service [svc]:  JSON is null."));
}
} // namespace
