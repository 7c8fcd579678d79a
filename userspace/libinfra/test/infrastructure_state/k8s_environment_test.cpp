/*
 * Tests how the agent finds its surroundings in a cluster: the API server's URL and credentials,
 * its own container, its node and the addresses on that node. The environment and the service
 * account paths belong to the whole process, so k8s_env and the fixture replace them for a test
 * and put them back. The order is the same throughout: files, settings and variables first, then
 * make_state, as the state looks at them when it is built. Node lookups go from a container to its
 * pod and on to the node, so those groups and links are stored before the search.
 */
#include "containers/trovi_container_info.h"
#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "state_fixture.h"
#include "threads/trovi_threadinfo.h"
#include "uri/uri.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace
{
// The order matters: set() matches its arguments to these names by position.
const char *const c_env_names[] = {"KUBERNETES_SERVICE_HOST", "KUBERNETES_SERVICE_PORT_HTTPS",
                                   "KUBERNETES_SERVICE_PORT"};

// Sets the in-cluster variables for one test and restores them at its end.
class k8s_env
{
public:
	// Clears the variables too, so that the tests give the same result when they run inside a
	// cluster.
	k8s_env()
	{
		for(const char *name : c_env_names)
		{
			const char *value = std::getenv(name);
			// The value is copied because later changes to the environment may invalidate what
			// getenv returned. A null pointer records that the variable was not set, which differs
			// from set but empty.
			m_saved.emplace_back(name, value ? std::make_unique<std::string>(value)
			                                 : nullptr);
			unsetenv(name);
		}
	}
	~k8s_env()
	{
		for(const auto &saved : m_saved)
		{
			if(saved.second)
			{
				setenv(saved.first.c_str(), saved.second->c_str(), 1);
			}
			else
			{
				unsetenv(saved.first.c_str());
			}
		}
	}
	// Null removes a variable and "" sets it to an empty value; the URL test needs both cases.
	void set(const char *host, const char *https_port, const char *port)
	{
		const char *values[] = {host, https_port, port};
		for(size_t i = 0; i < 3; ++i)
		{
			if(values[i] != nullptr)
			{
				setenv(c_env_names[i], values[i], 1);
			}
			else
			{
				unsetenv(c_env_names[i]);
			}
		}
	}

private:
	std::vector<std::pair<std::string, std::unique_ptr<std::string>>> m_saved;
};

class k8s_environment_test : public tvx_test::state_fixture
{
protected:
	// The static paths are saved in the initializer list, before the body points them at the
	// temporary folder.
	k8s_environment_test() : m_saved_paths(infrastructure_state::s_service_account)
	{
		infrastructure_state::s_service_account = {m_root.path() + "/token",
		                                           m_root.path() + "/ca.crt"};
	}
	~k8s_environment_test() override
	{
		infrastructure_state::s_service_account = m_saved_paths;
	}

	void write_service_account()
	{
		// The newline is deliberate input: the token read back from this file has to be "secret"
		// without it.
		tvx_test::write_file(infrastructure_state::s_service_account.token, "secret\n");
		tvx_test::write_file(infrastructure_state::s_service_account.ca_certificate, "CA");
	}

	// A thread record for the agent's own process, in container_id.
	void add_own_thread(const std::string &container_id)
	{
		auto *tinfo = new trovi_threadinfo(&m_inspector);
		// Thread id and process id are equal, as for a process's main thread. The state finds its
		// own container through this record.
		tinfo->m_tid = tinfo->m_pid = getpid();
		tinfo->m_container_id = container_id;
		ASSERT_TRUE(m_inspector.add_thread(tinfo));
	}

	void add_container_record(const std::string &id)
	{
		auto info = std::make_shared<trovi_container_info>();
		info->m_id = id;
		m_inspector.m_container_manager.add_container(info);
	}

	// container c1 -> pod p1 -> node n1; pod p2 on node n2.
	void add_nodes(bool named)
	{
		// link takes the parent first, then the child. The second branch, p2 on n2, is there to
		// show what does not count as local.
		const congroup_key node{"k8s_node", "n1"};
		add({"container", "c1"});
		add({"k8s_pod", "p1"}, {}, {}, {"10.0.0.1"});
		// Without the name tag the node can be identified by its uid alone.
		add(node, named ? tag_map{{"kubernetes.node.name", "worker-1"}} : tag_map{}, {},
		    {"192.168.0.1"});
		add({"k8s_pod", "p2"}, {}, {}, {"10.0.0.2"});
		add({"k8s_node", "n2"});
		link({"k8s_pod", "p1"}, {"container", "c1"});
		link(node, {"k8s_pod", "p1"});
		link({"k8s_node", "n2"}, {"k8s_pod", "p2"});
	}

	k8s_env m_env;
	infrastructure_state::service_account_paths m_saved_paths;
};
} // namespace

TEST_F(k8s_environment_test, the_api_url_comes_from_the_in_cluster_environment)
{
	// The https port is preferred when it is set and not empty: with 443 and 80 the URL is https
	// on 443. The token goes with https, and the CA certificate also needs verification to be on.
	// With a configured URL or autodetection off, the variables are ignored and no service account
	// path is filled in.
	struct
	{
		const char *name;
		const char *yaml;
		const char *host;
		const char *https_port;
		const char *port;
		std::string url;
		bool token;
		bool ca;
	} cases[] = {
	    {"both ports: https with token and CA", "", "10.96.0.1", "443", "80",
	     "https://10.96.0.1:443", true, true},
	    {"plain port only: no token", "", "10.96.0.1", nullptr, "80", "http://10.96.0.1:80",
	     false, false},
	    {"empty https port is ignored", "", "10.96.0.1", "", "80", "http://10.96.0.1:80", false,
	     false},
	    {"verification off: no CA", "k8s_ssl_verify_certificate: false\n", "10.96.0.1", "443",
	     nullptr, "https://10.96.0.1:443", true, false},
	    {"an IPv6 host in brackets", "", "fd00::1", "443", nullptr, "https://[fd00::1]:443",
	     true, true},
	    {"a configured URL wins", "k8s_uri: https://api:6443\n", "10.96.0.1", "443", "80",
	     "https://api:6443", false, false},
	    {"autodetection off", "k8s_autodetect: false\n", "10.96.0.1", "443", "80", "", false,
	     false},
	    {"no host", "", nullptr, "443", "80", "", false, false},
	};
	// The files exist in every case, so an empty path in a row comes from the rules and not from a
	// missing file.
	write_service_account();
	for(const auto &c : cases)
	{
		tvx_test::load_settings(c.yaml);
		m_env.set(c.host, c.https_port, c.port);
		// A new state for each case, made after settings and variables are in place.
		auto &s = make_state();
		EXPECT_EQ(c.url, s.get_k8s_url()) << c.name;
		EXPECT_EQ(c.token ? infrastructure_state::s_service_account.token : "",
		          s.get_k8s_bt_auth_token())
		    << c.name;
		EXPECT_EQ(c.ca ? infrastructure_state::s_service_account.ca_certificate : "",
		          s.get_k8s_ca_certificate())
		    << c.name;
		// The URL must parse: an unbracketed IPv6 host would not.
		if(!c.url.empty())
		{
			EXPECT_NO_THROW(uri{c.url}) << c.name;
		}
	}
}

TEST_F(k8s_environment_test, missing_service_account_files_are_warned_about)
{
	m_env.set("10.96.0.1", "443", nullptr);
	// No files were written, so both paths stay empty and each gives one warning; the URL does not
	// depend on them.
	make_state();
	EXPECT_EQ("", state().get_k8s_bt_auth_token());
	EXPECT_EQ("", state().get_k8s_ca_certificate());
	EXPECT_EQ(1u, m_log.count("Bearer token not found at default location (" +
	                          infrastructure_state::s_service_account.token + ")"));
	EXPECT_EQ(1u, m_log.count("CA certificate verification configured, but CA certificate not "
	                          "specified nor found at default location (" +
	                          infrastructure_state::s_service_account.ca_certificate + ")"));
}

TEST_F(k8s_environment_test, configured_paths_are_kept_over_the_service_account)
{
	write_service_account();
	// Detection fills in what is missing: the URL comes from the variables, while the two
	// configured paths stay.
	tvx_test::load_settings("k8s_bt_auth_token: /etc/token\nk8s_ca_certificate: /etc/ca\n");
	m_env.set("10.96.0.1", "443", nullptr);
	make_state();
	EXPECT_EQ("https://10.96.0.1:443", state().get_k8s_url());
	EXPECT_EQ("/etc/token", state().get_k8s_bt_auth_token());
	EXPECT_EQ("/etc/ca", state().get_k8s_ca_certificate());
}

TEST_F(k8s_environment_test, an_http_url_gets_the_token_only)
{
	write_service_account();
	tvx_test::load_settings(
	    "k8s_bt_auth_token: " + infrastructure_state::s_service_account.token + "\n");
	make_state();
	// Plain http needs no TLS material, so none is made, but the token is still loaded.
	state().init_k8s_ssl(uri("http://api:8080"));
	EXPECT_FALSE(state().get_k8s_ssl());
	ASSERT_TRUE(state().get_k8s_bt());
	EXPECT_EQ("secret", state().get_k8s_bt()->get_token());
}

TEST_F(k8s_environment_test, the_tls_material_is_built_once_and_shared)
{
	tvx_test::load_settings(
	    "k8s_ssl_cert: /c.pem\nk8s_ssl_key: /k.pem\nk8s_ssl_key_password: pw\n"
	    "k8s_ca_certificate: /ca.pem\nk8s_ssl_cert_type: DER\n");
	make_state();
	state().init_k8s_ssl(uri("https://api:6443"));
	const auto ssl = state().get_k8s_ssl();
	ASSERT_TRUE(ssl);
	EXPECT_EQ("/c.pem", ssl->cert());
	EXPECT_EQ("/k.pem", ssl->key());
	EXPECT_EQ("pw", ssl->key_passphrase());
	EXPECT_EQ("/ca.pem", ssl->ca_cert());
	EXPECT_TRUE(ssl->verify_peer());
	EXPECT_EQ("DER", ssl->cert_type());
	// A missing token path leaves the bearer token empty without affecting the TLS material.
	EXPECT_FALSE(state().get_k8s_bt()) << "no token path configured";
	// The key's password must not show up in the log.
	EXPECT_FALSE(m_log.contains("pw"));

	state().init_k8s_ssl(uri("https://other:6443"));
	// Compares the shared objects themselves: a second call, even for another URL, keeps the first
	// one.
	EXPECT_EQ(ssl, state().get_k8s_ssl());
}

TEST_F(k8s_environment_test, the_agents_own_container_comes_from_its_thread)
{
	// There is no thread record yet, so the result is empty and one log line tells why.
	EXPECT_FALSE(state().get_our_container_id());
	EXPECT_EQ(1u, m_log.count("could not get threadinfo"));

	add_own_thread("abc");
	// init repeats the search, which now succeeds because the thread record exists.
	state().init("M", "");
	EXPECT_EQ("abc", state().our_container_id());
}

TEST_F(k8s_environment_test, a_node_without_its_name_is_found_only_for_now)
{
	add_nodes(false);
	const std::vector<std::string> ids{"c1"};
	// The search goes from c1 to p1 to n1. As n1 has no name tag, its uid serves as the name for
	// now and the result is not final.
	state().find_our_k8s_node(&ids);
	EXPECT_EQ("n1", state().get_k8s_node_uid());
	EXPECT_EQ("n1", state().get_k8s_node());
	EXPECT_FALSE(state().k8s_node_actual());
	EXPECT_TRUE(m_log.contains("infra_state: No node name found for UUID n1"));
	EXPECT_TRUE(
	    m_log.contains("infra_state: Found our node n1 temporarily through container c1"));

	// Storing the node again with its name lets a second search replace "n1" with "worker-1" and
	// make it final.
	add({"k8s_node", "n1"}, {{"kubernetes.node.name", "worker-1"}});
	state().find_our_k8s_node(&ids);
	EXPECT_EQ("worker-1", state().get_k8s_node());
	EXPECT_TRUE(state().k8s_node_actual());
	EXPECT_TRUE(m_log.contains(
	    "infra_state: Found our node worker-1 definitively through container c1"));
}

TEST_F(k8s_environment_test, the_agents_own_container_leads_to_its_node_first)
{
	// The record first: the container manager tells the state, which stores c1.
	add_own_thread("c1");
	add_container_record("c1");
	add_nodes(true);
	add({"container", "other"});
	// "other" is linked to no pod, so the node can be reached just through the agent's own
	// container c1.
	const std::vector<std::string> ids{"other"};
	state().find_our_k8s_node(&ids);
	EXPECT_EQ("worker-1", state().get_k8s_node());
	EXPECT_TRUE(m_log.contains("through agent container"));
}

TEST_F(k8s_environment_test, without_a_way_to_the_node_nothing_changes)
{
	add_nodes(true);
	const std::vector<std::string> none;
	// An empty list and a null pointer are both valid input. Neither offers a container to start
	// from, so each logs one line and leaves the node unset.
	state().find_our_k8s_node(&none);
	state().find_our_k8s_node(nullptr);
	EXPECT_EQ("", state().get_k8s_node_uid());
	EXPECT_EQ("", state().get_k8s_node());
	EXPECT_EQ(2u, m_log.count("infra_state: Couldn't find our node"));
}

TEST_F(k8s_environment_test, local_addresses_are_those_under_the_agents_node)
{
	add_nodes(true);
	const std::vector<std::string> ids{"c1"};
	// Has to come first, since an address is local when it belongs to this node or to a pod below
	// it.
	state().find_our_k8s_node(&ids);
	const prom_infra_iface &prom = state();
	congroup_key found;
	EXPECT_TRUE(prom.find_local_ip("10.0.0.1", &found));
	EXPECT_EQ(congroup_key("k8s_pod", "p1"), found);
	EXPECT_TRUE(m_log.contains("Found ip 10.0.0.1 in k8s_pod:p1"));
	// The output key is optional: null asks for the yes or no answer alone.
	EXPECT_TRUE(prom.find_local_ip("192.168.0.1", nullptr));
	EXPECT_TRUE(prom.find_local_ip("192.168.0.1", &found));
	EXPECT_EQ(congroup_key("k8s_node", "n1"), found);
	EXPECT_FALSE(prom.find_local_ip("10.0.0.2", &found));
	EXPECT_TRUE(m_log.contains("Didn't find ip 10.0.0.2 in node n1"));
}

namespace
{
// The agent's own pod limits, once found, are logged from the refresh: the
// next event refreshes, whatever window the last refresh left.
TEST_F(k8s_environment_test, finding_the_agents_own_limits_ends_the_idle_window)
{
	const uint64_t t0 = 1000 * tvx_test::c_s;
	// The container id "abc" is what later ties the pod's status to this agent.
	add_own_thread("abc");
	state().init("M", "");
	state().refresh(t0);
	// Makes sure that the refresh at t0 did leave an idle window, without which the check below
	// would prove nothing.
	ASSERT_TRUE(state().schedule().idle(t0 + 1));

	tavrixproto::container_group pod;
	pod.mutable_uid()->set_kind("k8s_pod");
	pod.mutable_uid()->set_id("p1");
	auto *status =
	    pod.mutable_k8s_object()->mutable_pod()->mutable_pod_status()->add_containers();
	// Matches the agent's own container id, which marks these limits as its own.
	status->set_id("abc");
	status->set_requests_cpu_cores(0.5);
	state().catch_our_k8s_limits({"k8s_pod", "p1"}, pod);
	// Finding the limits ends the window, so the refresh one step after t0 does its work and logs
	// them.
	EXPECT_FALSE(state().schedule().idle(t0 + 1));
	state().refresh(t0 + 1);
	EXPECT_TRUE(m_log.contains("requests.cpu_cores: 0.500000"));
}
} // namespace
