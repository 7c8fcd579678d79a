#include "agent_platform_scope.h"
#include "captured_log.h"
#include "fake_k8s_api.h"
#include "mesos/mesos.h"
#include "net/trovi_network_interfaces.h"
#include "records/analyzer_thread.h"
#include "test_files.h"
#include "test_peers.h"
#include "threads/trovi_thread_manager.h"
#include "timing/analyzer_clock.h"
#include "trovi_analyzer_test_access.h"
#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

namespace
{
const std::string VERSION = R"({"version":"1.11.0"})";
const std::string PASSWORD = "s3cret-pw";

// A master without frameworks is taken for a standby one by the client: an
// empty state is one without agents.
std::string state_doc(bool with_slave)
{
	const std::string slave = with_slave ? R"({"id":"s1","hostname":"h1"})" : "";
	return R"({"frameworks":[{"id":"f1","name":"marathon","active":true,"tasks":[]}],)"
	       R"("slaves":[)" +
	       slave + "]}";
}

uint32_t address(const char *text)
{
	in_addr a{};
	inet_pton(AF_INET, text, &a);
	return a.s_addr;
}

class analyzer_mesos_test : public testing::Test
{
protected:
	analyzer_mesos_test() : m_analyzer(&m_inspector), m_access(m_analyzer)
	{
		// Probes stay on loopback: the host's interface list is two loopback addresses.
		m_inspector.import_ipv4_interface(
		    trovi_ipv4_ifinfo(address("127.0.0.1"), address("255.0.0.0"), 0, "lo"));
		m_inspector.import_ipv4_interface(
		    trovi_ipv4_ifinfo(address("127.0.0.2"), address("255.0.0.0"), 0, "lo:1"));
		m_access.master_port() = tvx_test::free_port();
		m_access.slave_port() = tvx_test::free_port();
		orchestrator_log_times::reset();
	}

	/** A thread record of a process whose executable is exe. */
	std::unique_ptr<thread_analyzer_info> process(const std::string &exe)
	{
		std::unique_ptr<thread_analyzer_info> t(
		    new thread_analyzer_info(&m_inspector, &m_analyzer, 1));
		t->m_tid = t->m_pid = 4242;
		t->m_exe = exe;
		return t;
	}

	/** Every line either logger wrote holds none of text. */
	void expect_never_logged(const std::string &text)
	{
		EXPECT_FALSE(m_log.contains(text));
		for(const auto &line : m_trovi_log.lines())
		{
			EXPECT_EQ(std::string::npos, line.first.find(text)) << line.first;
		}
	}

	captured_log m_log;
	trovi_log_recorder m_trovi_log;
	trovi m_inspector;
	trovi_analyzer m_analyzer;
	trovi_analyzer_test_access m_access;
};

TEST_F(analyzer_mesos_test, an_agent_process_has_its_port_probed_and_stops_further_queries)
{
	fake_k8s_api agent("", "", "127.0.0.2");
	m_access.slave_port() = agent.port();
	agent.answer(mesos::default_version_api, {http_sized_response(VERSION)});
	auto thread = process("/usr/sbin/mesos-agent");

	m_access.detect(thread.get());
	const std::string stored = m_access.config().get_mesos_state_uri();
	EXPECT_EQ("http://127.0.0.2:" + std::to_string(agent.port()), stored);
	EXPECT_FALSE(m_access.config().get_mesos_follow_leader());

	m_access.mesos_part().emit_mesos(m_access.metrics());
	EXPECT_TRUE(m_log.contains("Mesos uri " + stored + " is for slave"));
	EXPECT_EQ(nullptr, m_access.mesos_client());
	EXPECT_EQ(0u, agent.count(mesos::default_state_api));
	EXPECT_EQ(1u, agent.count(mesos::default_version_api));
}

TEST_F(analyzer_mesos_test, a_master_found_on_the_master_port_turns_leader_following_on)
{
	fake_k8s_api master("", "", "127.0.0.2");
	m_access.master_port() = master.port();
	master.answer(mesos::default_version_api, {http_sized_response(VERSION)});
	auto thread = process("/usr/sbin/mesos-master");

	m_access.detect(thread.get());
	EXPECT_EQ("http://127.0.0.2:" + std::to_string(master.port()),
	          m_access.config().get_mesos_state_uri());
	EXPECT_TRUE(m_access.config().get_mesos_follow_leader());
	EXPECT_TRUE(m_access.config().get_marathon_follow_leader());
	EXPECT_TRUE(m_log.contains("Mesos API server failover discovery enabled for: "));
}

TEST_F(analyzer_mesos_test, other_processes_have_no_port)
{
	fake_k8s_api master("", "", "127.0.0.2");
	m_access.master_port() = master.port();
	auto thread = process("/usr/bin/mesos-not-a-daemon");
	m_access.detect(thread.get());
	EXPECT_EQ("", m_access.config().get_mesos_state_uri());
	EXPECT_EQ(0u, master.requests().size());
}

TEST(analyzer_mesos_no_interfaces, detection_fails_and_stores_nothing)
{
	captured_log log;
	trovi inspector;
	trovi_analyzer analyzer(&inspector);
	trovi_analyzer_test_access access(analyzer);
	auto thread = std::unique_ptr<thread_analyzer_info>(
	    new thread_analyzer_info(&inspector, &analyzer, 1));
	thread->m_tid = thread->m_pid = 7;
	thread->m_exe = "mesos-master";
	access.detect(thread.get());
	EXPECT_TRUE(log.contains("Local server detection failed."));
	EXPECT_EQ("", access.config().get_mesos_state_uri());
}

TEST_F(analyzer_mesos_test, autodetection_waits_ten_seconds_after_a_reset)
{
	fake_k8s_api master("", "", "127.0.0.2");
	m_access.master_port() = master.port();
	master.answer(mesos::default_version_api, {http_sized_response(VERSION)});
	std::shared_ptr<trovi_threadinfo> thread(m_analyzer.build_threadinfo(&m_inspector));
	thread->m_tid = thread->m_pid = 4242;
	thread->m_exe = "/usr/sbin/mesos-master";
	m_inspector.m_thread_manager->store(4242, thread);
	m_access.master_pid() = 4242;

	const uint64_t t = 1000000000000ull;
	m_access.prev_flush_ns() = t;
	m_access.reset_mesos("");
	EXPECT_EQ(t, m_access.last_reset_ns());
	m_access.prev_flush_ns() = t + 10000000000ull;
	m_access.mesos_part().emit_mesos(m_access.metrics());
	EXPECT_EQ(0u, master.count(mesos::default_version_api));
	m_access.prev_flush_ns() = t + 10000000001ull;
	m_access.mesos_part().emit_mesos(m_access.metrics());
	EXPECT_EQ(1u, master.count(mesos::default_version_api));
	EXPECT_EQ("http://127.0.0.2:" + std::to_string(master.port()),
	          m_access.config().get_mesos_state_uri());
	m_inspector.m_thread_manager->clear();
}

TEST_F(analyzer_mesos_test, an_empty_version_makes_no_client_and_the_next_flush_retries)
{
	fake_k8s_api master;
	m_access.master_port() = master.port();
	master.answer(mesos::default_version_api, {http_sized_response(R"({"version":""})")});
	m_access.config().set_mesos_state_original_uri(master.url());
	m_access.config().set_mesos_state_uri(master.url());

	m_access.mesos_part().emit_mesos(m_access.metrics());
	EXPECT_EQ(nullptr, m_access.mesos_client());
	EXPECT_TRUE(m_log.contains("Mesos connection not established."));
	m_access.mesos_part().emit_mesos(m_access.metrics());
	EXPECT_EQ(2u, master.count(mesos::default_version_api));
	EXPECT_EQ(0u, master.count(mesos::default_state_api));
}

TEST_F(analyzer_mesos_test, a_state_without_agents_resets_the_client)
{
	fake_k8s_api master;
	m_access.master_port() = master.port();
	master.answer(mesos::default_version_api, {http_sized_response(VERSION)});
	master.answer(mesos::default_state_api, {http_sized_response(state_doc(false))});
	m_access.config().set_mesos_state_original_uri(master.url());
	m_access.config().set_mesos_state_uri(master.url());
	m_access.prev_flush_ns() = 5;

	m_access.mesos_part().emit_mesos(m_access.metrics());
	EXPECT_TRUE(
	    m_log.contains("Error fetching Mesos state: Mesos state empty (will retry later)."));
	EXPECT_EQ(nullptr, m_access.mesos_client());
	EXPECT_EQ(5u, m_access.last_reset_ns());
	EXPECT_TRUE(m_access.mesos_present());
}

TEST_F(analyzer_mesos_test, a_state_with_frameworks_goes_into_the_sample)
{
	fake_k8s_api master;
	m_access.master_port() = master.port();
	master.answer(mesos::default_version_api, {http_sized_response(VERSION)});
	master.answer(mesos::default_state_api, {http_sized_response(state_doc(true))});
	m_access.config().set_mesos_state_original_uri(master.url());
	m_access.config().set_mesos_state_uri(master.url());

	m_access.mesos_part().emit_mesos(m_access.metrics());
	ASSERT_NE(nullptr, m_access.mesos_client());
	EXPECT_TRUE(m_access.metrics().has_mesos());
	EXPECT_EQ(1, m_access.metrics().mesos().frameworks_size());
	EXPECT_TRUE(m_log.contains("Mesos master version [1.11.0] found at "));
}

TEST_F(analyzer_mesos_test, the_probe_sends_no_credentials_and_no_line_shows_the_password)
{
	fake_k8s_api master;
	m_access.master_port() = master.port();
	master.answer(mesos::default_version_api, {http_sized_response(VERSION)});
	master.answer(mesos::default_state_api, {http_sized_response(state_doc(false))});
	m_access.config().set_mesos_credentials({"mu", PASSWORD});
	m_access.config().set_marathon_uris({"http://mu:" + PASSWORD + "@127.0.0.1:1"});

	std::string url = "http://127.0.0.1:" + std::to_string(master.port());
	ASSERT_TRUE(m_access.check_server(url));
	ASSERT_FALSE(master.requests().empty());
	const std::string probe = master.requests().front().head;
	EXPECT_EQ(std::string::npos, probe.find("Authorization")) << probe;
	// The settings put the credentials back into the stored address.
	EXPECT_NE(std::string::npos,
	          m_access.config().get_mesos_state_uri().find("mu:" + PASSWORD + "@"));

	// A connection with credentials that fails logs addresses and errors masked.
	m_access.mesos_part().emit_mesos(m_access.metrics());
	EXPECT_TRUE(m_log.contains("Mesos (Marathon) groups: [http://***:***@127.0.0.1:1"));
	EXPECT_EQ(nullptr, m_access.mesos_client());
	expect_never_logged(PASSWORD);
}

class analyzer_mesos_tls_test : public analyzer_mesos_test
{
protected:
	static void SetUpTestSuite()
	{
		s_dir.reset(new tvx_test::temp_dir("analyzer_mesos_tls"));
		s_certs.reset(new tvx_test::test_certs(s_dir->path()));
	}
	static void TearDownTestSuite()
	{
		s_certs.reset();
		s_dir.reset();
	}

	analyzer_mesos_tls_test()
	{
		m_platform.change([](libtrovi::trovi_platform &table)
		                  { table.ca_bundle = [] { return s_certs->ca_cert.c_str(); }; });
	}

	static std::unique_ptr<tvx_test::temp_dir> s_dir;
	static std::unique_ptr<tvx_test::test_certs> s_certs;
	trovi_platform_scope m_platform;
};

std::unique_ptr<tvx_test::temp_dir> analyzer_mesos_tls_test::s_dir;
std::unique_ptr<tvx_test::test_certs> analyzer_mesos_tls_test::s_certs;

TEST_F(analyzer_mesos_tls_test, the_probe_verifies_the_master_certificate)
{
	fake_k8s_api trusted(s_certs->leaf_cert, s_certs->leaf_key);
	trusted.answer(mesos::default_version_api, {http_sized_response(VERSION)});
	std::string url = "https://127.0.0.1:" + std::to_string(trusted.port());
	EXPECT_TRUE(m_access.check_server(url));

	fake_k8s_api self_signed(s_certs->self_cert, s_certs->self_key);
	self_signed.answer(mesos::default_version_api, {http_sized_response(VERSION)});
	std::string other = "https://127.0.0.1:" + std::to_string(self_signed.port());
	EXPECT_FALSE(m_access.check_server(other));
	EXPECT_EQ(0u, self_signed.count(mesos::default_version_api));
}

TEST_F(analyzer_mesos_test, timed_errors_are_logged_once_per_interval)
{
	static uint64_t s_now_ns;
	tvagent::agent_platform table{};
	table.realtime_ns = [] { return s_now_ns; };
	agent_platform_scope scope(table);
	time_t last = 0;
	s_now_ns = 1000ull * 1000000000ull;
	m_access.reset_k8s(last, "first failure");
	s_now_ns += 30ull * 1000000000ull;
	m_access.reset_k8s(last, "second failure");
	s_now_ns += 31ull * 1000000000ull;
	m_access.reset_k8s(last, "third failure");
	EXPECT_TRUE(m_log.contains("first failure"));
	EXPECT_FALSE(m_log.contains("second failure"));
	EXPECT_TRUE(m_log.contains("third failure"));
}
} // namespace
