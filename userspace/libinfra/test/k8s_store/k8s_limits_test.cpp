#include "agent_platform_scope.h"
#include "k8s_store/k8s_limits.h"
#include "k8s_store/our_k8s_limits.h"
#include "log_capture.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
const uint64_t GIB = 1024ULL * 1024 * 1024;
const uint64_t NS = 1000000000ULL;
// Refresh times are nanoseconds since the epoch.
const uint64_t T0 = 1700000000ULL * NS;
const char REQUESTS[] = "requests should be at least 5%";
const char LIMITS[] = "limits should be at least 10%";

// A host of 4 processors and 16 GiB.
long four_cpus(int name)
{
	return name == _SC_NPROCESSORS_ONLN ? 4 : ::sysconf(name);
}

int sixteen_gib(struct sysinfo *info)
{
	*info = {};
	info->totalram = 16 * 1024;
	info->mem_unit = 1024 * 1024;
	return 0;
}

int no_sysinfo(struct sysinfo *)
{
	errno = ENOSYS;
	return -1;
}

tavrixproto::container_group tagged()
{
	tavrixproto::container_group cg;
	(*cg.mutable_tags())["Kubernetes.Pod.Label.App"] = "web";
	(*cg.mutable_tags())["kubernetes.pod.name"] = "p";
	(*cg.mutable_internal_tags())["kubernetes.pod.label.tier"] = "front";
	(*cg.mutable_internal_tags())["other"] = "x";
	return cg;
}

class limits_test : public ::testing::Test
{
protected:
	limits_test()
	{
		m_table.sysconf = four_cpus;
		m_table.sysinfo = sixteen_gib;
	}

	tvx_test::log_capture m_log;
	tvagent::agent_platform m_table{};
};
} // namespace

TEST_F(limits_test, lists_that_let_everything_through_build_no_filter)
{
	EXPECT_EQ(nullptr, k8s_limits::build({}, false, 0, 86400));
	EXPECT_EQ(nullptr, k8s_limits::build({{"*", true}, {"x", false}}, false, 0, 86400));
	EXPECT_EQ(nullptr, k8s_limits::build({{"", true}}, false, 0, 86400));
	EXPECT_NE(nullptr, k8s_limits::build({{"x", true}}, false, 0, 86400));
}

TEST_F(limits_test, an_excluded_pattern_drops_tags_of_any_case_from_both_maps)
{
	auto limits = k8s_limits::build({{"kubernetes.pod.label.*", false}}, false, 10, 86400);
	ASSERT_NE(nullptr, limits);
	auto cg = tagged();
	limits->purge_tags(cg);
	EXPECT_EQ(0u, cg.tags().count("Kubernetes.Pod.Label.App"));
	EXPECT_EQ(1u, cg.tags().count("kubernetes.pod.name"));
	EXPECT_EQ(0u, cg.internal_tags().count("kubernetes.pod.label.tier"));
	EXPECT_EQ(1u, cg.internal_tags().count("other"));
}

TEST_F(limits_test, excluding_everything_empties_both_maps)
{
	auto limits = k8s_limits::build({{"*", false}}, false, 0, 86400);
	ASSERT_NE(nullptr, limits);
	auto cg = tagged();
	limits->purge_tags(cg);
	EXPECT_TRUE(cg.tags().empty());
	EXPECT_TRUE(cg.internal_tags().empty());
}

TEST_F(limits_test, requests_below_five_percent_of_the_host_are_warned_about)
{
	agent_platform_scope scope(m_table);
	struct
	{
		double requests_cpu;
		double limits_cpu;
		uint64_t limits_mem;
		bool requests_warned;
		bool limits_warned;
	} cases[] = {
	    {0.1, 2, 0, true, false},     // 2.5 % of the CPUs
	    {0.2, 2, 0, false, false},    // exactly 5 %
	    {0, 0, 1 * GIB, false, true}, // 6 % of the memory
	    {0, 0, 0, false, false},      // nothing requested, nothing limited
	};
	for(const auto &c : cases)
	{
		m_log.clear();
		our_k8s_limits ours(600, 120, 5, 10);
		tavrixproto::k8s_container_status_details status;
		status.set_requests_cpu_cores(c.requests_cpu);
		status.set_limits_cpu_cores(c.limits_cpu);
		status.set_limits_mem_bytes(c.limits_mem);
		ours.import_k8s_limits(status);
		EXPECT_EQ(c.requests_warned || c.limits_warned, ours.log_warnings());
		EXPECT_EQ(c.requests_warned, m_log.contains(REQUESTS)) << c.requests_cpu;
		EXPECT_EQ(c.limits_warned, m_log.contains(LIMITS)) << c.limits_mem;
	}
}

TEST_F(limits_test, the_values_are_logged_after_the_import_and_then_every_interval)
{
	agent_platform_scope scope(m_table);
	our_k8s_limits ours(600, 120, 5, 10);
	ours.periodically_log_our_k8s_limits(T0);
	EXPECT_FALSE(m_log.contains("requests.cpu_cores"));

	ours.import_k8s_limits(tavrixproto::k8s_container_status_details());
	ours.periodically_log_our_k8s_limits(T0 + 2 * NS);
	EXPECT_EQ(1u, m_log.count("requests.cpu_cores: 0.000000"));
	EXPECT_EQ(1u, m_log.count("   total.cpu_cores: 4.000000"));
	EXPECT_EQ(1u, m_log.count("   total.mem_bytes: 17179869184"));
	ours.periodically_log_our_k8s_limits(T0 + 300 * NS);
	EXPECT_EQ(1u, m_log.count("requests.cpu_cores"));
	ours.periodically_log_our_k8s_limits(T0 + 603 * NS);
	EXPECT_EQ(2u, m_log.count("requests.cpu_cores"));
	EXPECT_FALSE(m_log.contains("should be at least"));
}

TEST_F(limits_test, without_the_host_s_memory_only_the_processors_count)
{
	m_table.sysinfo = no_sysinfo;
	agent_platform_scope scope(m_table);
	our_k8s_limits ours(600, 120, 5, 10);
	EXPECT_TRUE(m_log.contains("Cannot get system total memory"));
	tavrixproto::k8s_container_status_details status;
	status.set_requests_mem_bytes(1);
	ours.import_k8s_limits(status);
	EXPECT_FALSE(ours.log_warnings());
}
