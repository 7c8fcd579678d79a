// Environment digests on every program, and each distinct environment once
// per flush under the per-flush and size limits.

#include "captured_log.h"
#include "process_emitter/environment_emitter.h"
#include "records/analyzer_thread.h"
#include "settings/env_hash_config.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Each test adjusts m_config, builds one emitter over the shared m_metrics and passes it records
// made by process(). A record's digest comes back in the program message that emit() returns,
// while the environment entries gather in m_metrics. One emitter stands for one flush, so passing
// several records to the same emitter shows what is sent once and what is held back.
class environment_fixture : public ::testing::Test
{
protected:
	environment_fixture()
	{
		m_config.m_send_metrics = true;
		m_config.m_track_environment = true;
		m_config.m_envs_per_flush = 10;
	}

	// Pids count up from 100 in order of creation, so the first record of a test is process 100,
	// which the log check on oversized environments relies on. The returned reference survives
	// later calls, as m_threads holds pointers.
	thread_analyzer_info &process(std::vector<std::string> env, bool net_client = true)
	{
		auto thread = std::make_unique<thread_analyzer_info>(nullptr, nullptr, 1);
		thread->m_tid = thread->m_pid = static_cast<int64_t>(100 + m_threads.size());
		thread->init();
		thread->m_comm = "app";
		thread->m_env = std::move(env);
		if(net_client)
		{
			thread->m_analysis_flags |= thread_analyzer_info::TAF_NET_CLIENT;
		}
		m_threads.push_back(std::move(thread));
		return *m_threads.back();
	}

	tavrixproto::program emit(environment_emitter &emitter, thread_analyzer_info &thread)
	{
		tavrixproto::program program;
		emitter.emit_environment(thread, program);
		return program;
	}

	env_hash_config m_config;
	tavrixproto::metrics m_metrics;
	std::vector<std::unique_ptr<thread_analyzer_info>> m_threads;
};

TEST_F(environment_fixture, sending_off_writes_nothing)
{
	m_config.m_send_metrics = false;
	environment_emitter emitter(1000, m_config, m_metrics);
	EXPECT_FALSE(emit(emitter, process({"A=1"})).has_environment_hash());
	EXPECT_EQ(0, m_metrics.environments_size());
}

// The first record has the same environment as the next two but is no network client. It gets a
// digest without an entry, and must not mark the environment as sent, or the entry expected
// further down would be missing.
TEST_F(environment_fixture, digest_always_entry_only_for_network_clients_once)
{
	environment_emitter emitter(1000, m_config, m_metrics);
	const tavrixproto::program quiet = emit(emitter, process({"A=1"}, false));
	EXPECT_EQ(32u, quiet.environment_hash().size());
	EXPECT_EQ(0, m_metrics.environments_size());
	const tavrixproto::program first = emit(emitter, process({"A=1"}));
	const tavrixproto::program second = emit(emitter, process({"A=1"}));
	EXPECT_EQ(first.environment_hash(), second.environment_hash());
	ASSERT_EQ(1, m_metrics.environments_size());
	EXPECT_EQ(first.environment_hash(), m_metrics.environments(0).hash());
	ASSERT_EQ(1, m_metrics.environments(0).variables_size());
	EXPECT_EQ("A=1", m_metrics.environments(0).variables(0));
}

TEST_F(environment_fixture, the_flush_limit_throttles_with_one_line)
{
	captured_log log;
	// Four distinct environments, N=0 to N=3, meet a limit of 3: the fourth still gets its digest,
	// but no entry, and causes the single log line.
	m_config.m_envs_per_flush = 3;
	environment_emitter emitter(1000, m_config, m_metrics);
	for(int i = 0; i < 4; ++i)
	{
		EXPECT_TRUE(
		    emit(emitter, process({"N=" + std::to_string(i)})).has_environment_hash());
	}
	EXPECT_EQ(3, m_metrics.environments_size());
	EXPECT_EQ(1u, log.count("Environment flush limit reached, throttling"));
	// N=1 already has its entry in this flush, so meeting it again neither adds one nor counts as
	// another throttled environment.
	emit(emitter, process({"N=1"}));
	EXPECT_EQ(3, m_metrics.environments_size());
	EXPECT_EQ(1u, log.count("Environment flush limit reached, throttling"));
}

TEST_F(environment_fixture, an_oversized_environment_is_cut_and_logged_by_names)
{
	captured_log log;
	m_config.m_max_env_size = 8192;
	m_config.add_environment_blacklist("HIDDEN=.*");
	environment_emitter emitter(1000, m_config, m_metrics);
	// With their names the three variables take 5000, 3000 and 1000 bytes. The first two make 8000
	// and fit into 8192; the third would make 9000 and is cut.
	const std::string a = "A=" + std::string(4998, 'a');
	const std::string b = "B=" + std::string(2998, 'b');
	const std::string c = "SECRET=" + std::string(993, 'c');
	// The empty string, the variable without a name and the blacklisted one are left out of the
	// entry, so only A and B remain.
	emit(emitter, process({"", "=C:", a, "HIDDEN=x", b, c}));
	ASSERT_EQ(1, m_metrics.environments_size());
	ASSERT_EQ(2, m_metrics.environments(0).variables_size());
	EXPECT_EQ(a, m_metrics.environments(0).variables(0));
	EXPECT_EQ(b, m_metrics.environments(0).variables(1));
	EXPECT_EQ(1u, log.count("too large, truncating"));
	// The log names the variable that was cut but must not show its value, and a blacklisted
	// variable is not even named.
	EXPECT_TRUE(log.contains("Environment of process 100 (app): SECRET"));
	EXPECT_FALSE(log.contains("ccc"));
	EXPECT_FALSE(log.contains("HIDDEN"));
}

} // namespace
