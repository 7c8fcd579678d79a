// The CRI engine against Debian's containerd, started by this program with its
// CRI plugin: a pod sandbox and containers made over the CRI as a kubelet
// makes them, with planted secrets and awkward values in their environment.
#include "containerd_cri.h"
#include "real_runtime_threads.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tvx_test::runtimes;

namespace
{
const std::string c_env_secret = "cri-env-secret-5d1e";
const std::string c_after_bracket = "after-bracket-secret";
const std::string c_big_value(120000, 'v');

struct cri_objects
{
	std::string error;
	std::string pod, web, big;
};

const cri_objects &cri_suite()
{
	static const cri_objects made = []
	{
		cri_objects o;
		containerd_cri &cri = containerd_cri::shared();
		if(!cri.ready())
		{
			o.error = cri.error();
			return o;
		}
		o.pod = cri.run_pod("tvx-pod", &o.error);
		if(o.pod.empty())
		{
			return o;
		}
		cri_container_spec web;
		web.name = "cri-web";
		web.env = {{"DB_PASSWORD", c_env_secret},
		           {"PLAIN", "x]y"},
		           {"API_TOKEN", c_after_bracket},
		           {"MESOS_TASK_ID", "cri.1"}};
		web.labels = {{"app", "web"}};
		web.cpuset_cpus = "0-1";
		web.memory_limit = 64 << 20;
		o.web = cri.run_container(o.pod, web, &o.error);
		cri_container_spec big;
		big.name = "cri-big";
		big.env = {{"PLAIN", "x]y"}, {"BIG", c_big_value}};
		if(!o.web.empty())
		{
			o.big = cri.run_container(o.pod, big, &o.error);
		}
		return o;
	}();
	return made;
}

class cri_runtime : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if(!cri_suite().error.empty())
		{
			GTEST_SKIP() << cri_suite().error;
		}
	}
	static std::shared_ptr<const trovi_container_info> lookup(const std::string &id)
	{
		engines_on_real_host host(engine_mask(CT_CRI, CT_CONTAINERD));
		trovi_threadinfo tinfo(&host.inspector());
		return host.resolve(containerd_cri::shared().task_pid(id), tinfo);
	}
};

TEST_F(cri_runtime, container_record_of_the_runtime)
{
	const auto info = lookup(cri_suite().web);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_type, CT_CONTAINERD);
	EXPECT_EQ(info->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_EQ(info->m_full_id, cri_suite().web);
	EXPECT_EQ(info->m_name, "cri-web");
	EXPECT_FALSE(info->m_is_pod_sandbox);
	EXPECT_EQ(info->m_labels.at("app"), "web");
	EXPECT_EQ(info->m_memory_limit, 64 << 20);
	EXPECT_NE(std::find(info->m_env.begin(), info->m_env.end(), "PLAIN=x]y"),
	          info->m_env.end());

	const auto pod = lookup(cri_suite().pod);
	ASSERT_NE(pod, nullptr);
	EXPECT_EQ(pod->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_TRUE(pod->m_is_pod_sandbox);
}

// containerd gives the cpuset as the list of the runtime spec, never a count.
TEST_F(cri_runtime, cpuset_count_from_the_runtime_specs_cpu_list)
{
	const auto info = lookup(cri_suite().web);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_cpuset_cpu_count, 2);
}

TEST_F(cri_runtime, mesos_task_id_of_the_environment_is_kept)
{
	const auto info = lookup(cri_suite().web);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_mesos_task_id, "cri.1");
}

// The masking of the info document in the debug line must not end the
// environment at the first "]" of a value.
TEST_F(cri_runtime, environment_at_debug_keeps_every_secret_out_of_the_log)
{
	trovi_log_recorder log;
	const auto info = lookup(cri_suite().web);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_name, "cri-web");
	EXPECT_GE(log.count("will parse info json"), 1u);
	EXPECT_EQ(log.count(c_after_bracket), 0u) << first_line_with(log, c_after_bracket);
	EXPECT_EQ(log.count(c_env_secret), 0u) << first_line_with(log, c_env_secret);
}

TEST_F(cri_runtime, very_long_environment_value_at_debug)
{
	trovi_log_recorder log;
	const auto info = lookup(cri_suite().big);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_NE(std::find(info->m_env.begin(), info->m_env.end(), "BIG=" + c_big_value),
	          info->m_env.end());
	EXPECT_EQ(log.count(c_big_value.substr(0, 1000)), 0u);
}
} // namespace
