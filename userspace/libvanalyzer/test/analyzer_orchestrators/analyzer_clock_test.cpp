#include "agent_platform_scope.h"
#include "timing/analyzer_clock.h"

#include <gtest/gtest.h>

namespace
{
uint64_t s_now_ns = 0;
uint64_t fake_realtime_ns()
{
	return s_now_ns;
}

class analyzer_clock_test : public testing::Test
{
protected:
	analyzer_clock_test() : m_scope(table()) {}

	static tvagent::agent_platform table()
	{
		tvagent::agent_platform t{};
		t.realtime_ns = fake_realtime_ns;
		return t;
	}

	static void at(time_t seconds)
	{
		s_now_ns = static_cast<uint64_t>(seconds) * 1000000000ull;
	}

	agent_platform_scope m_scope;
};

TEST_F(analyzer_clock_test, reads_the_platform_wall_clock)
{
	s_now_ns = 1700000000999999999ull;
	EXPECT_EQ(1700000000, analyzer_clock::now_s());
}

TEST_F(analyzer_clock_test, due_only_strictly_after_the_interval)
{
	time_t last = 1000;
	at(1030);
	EXPECT_FALSE(analyzer_clock::due(last, 60));
	at(1060);
	EXPECT_FALSE(analyzer_clock::due(last, 60));
	EXPECT_EQ(1000, last);
	at(1061);
	EXPECT_TRUE(analyzer_clock::due(last, 60));
	EXPECT_EQ(1061, last);
	EXPECT_FALSE(analyzer_clock::due(last, 60));
}

TEST_F(analyzer_clock_test, reset_clears_every_logged_time)
{
	orchestrator_log_times::s_k8s_discovery_error = 5;
	orchestrator_log_times::s_k8s_collection_error = 5;
	orchestrator_log_times::s_k8s_emission_error = 5;
	orchestrator_log_times::s_k8s_creation_error = 5;
	orchestrator_log_times::s_mesos_not_found = 5;
	orchestrator_log_times::reset();
	EXPECT_EQ(0, orchestrator_log_times::s_k8s_discovery_error);
	EXPECT_EQ(0, orchestrator_log_times::s_k8s_collection_error);
	EXPECT_EQ(0, orchestrator_log_times::s_k8s_emission_error);
	EXPECT_EQ(0, orchestrator_log_times::s_k8s_creation_error);
	EXPECT_EQ(0, orchestrator_log_times::s_mesos_not_found);
}
} // namespace
