// The Docker and CRI engines both enabled, as on a node that runs dockerd and
// containerd: each container is looked up by its own runtime, the other one
// is asked at most once, and the Docker connection keeps its API version.
#include "containerd_cri.h"
#include "docker_daemon.h"
#include "real_runtime_threads.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using namespace tvx_test::runtimes;

namespace
{
struct side_by_side
{
	std::string error;
	std::string docker_first, docker_second, cri;
};

const side_by_side &side_suite()
{
	static const side_by_side made = []
	{
		side_by_side s;
		docker_daemon &docker = docker_daemon::shared();
		containerd_cri &cri = containerd_cri::shared();
		s.error = !docker.ready() ? docker.error() : cri.error();
		if(!s.error.empty())
		{
			return s;
		}
		for(const char *name : {"dk-side-1", "dk-side-2"})
		{
			const command_result r = docker.cli({"run", "-d", "--name", name, "ctbusy:1.0"});
			if(r.status != 0)
			{
				s.error = std::string("docker run failed: ") + r.err;
				return s;
			}
		}
		s.docker_first = docker.container_id("dk-side-1");
		s.docker_second = docker.container_id("dk-side-2");
		const std::string pod = cri.run_pod("tvx-side", &s.error);
		cri_container_spec spec;
		spec.name = "cri-side";
		s.cri = pod.empty() ? "" : cri.run_container(pod, spec, &s.error);
		return s;
	}();
	return made;
}

std::vector<std::string> split_lines(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	std::string line;
	while(std::getline(in, line))
	{
		lines.push_back(line);
	}
	return lines;
}

// Lines of a daemon's log that name the id in a request it served (not the
// error line a failed request adds).
size_t requests_naming(const std::string &log, const std::string &id)
{
	size_t n = 0;
	for(const std::string &line : split_lines(tvx_test::read_file(log)))
	{
		n += line.find(id) != std::string::npos && line.find("level=error") == std::string::npos
		         ? 1
		         : 0;
	}
	return n;
}

class engines_side_by_side : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if(!side_suite().error.empty())
		{
			GTEST_SKIP() << side_suite().error;
		}
	}
	const uint64_t m_mask = engine_mask(CT_DOCKER, CT_CRI, CT_CONTAINERD);
};

TEST_F(engines_side_by_side, each_runtime_answers_for_its_own_containers)
{
	const side_by_side &c = side_suite();
	const std::string &docker_log = docker_daemon::shared().log_path();
	const std::string &cri_log = containerd_cri::shared().log_path();
	engines_on_real_host host(m_mask);

	const size_t cri_asked = requests_naming(cri_log, c.docker_first);
	trovi_threadinfo docker_thread(&host.inspector());
	const auto docker_record =
	    host.resolve(docker_daemon::shared().container_pid("dk-side-1"), docker_thread);
	ASSERT_NE(docker_record, nullptr);
	EXPECT_EQ(docker_record->m_type, CT_DOCKER);
	EXPECT_EQ(docker_record->m_name, "dk-side-1");
	EXPECT_EQ(docker_record->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_LE(requests_naming(cri_log, c.docker_first) - cri_asked, 1u);

	const size_t docker_asked = requests_naming(docker_log, c.cri);
	trovi_threadinfo cri_thread(&host.inspector());
	const auto cri_record = host.resolve(containerd_cri::shared().task_pid(c.cri), cri_thread);
	ASSERT_NE(cri_record, nullptr);
	EXPECT_EQ(cri_record->m_type, CT_CONTAINERD);
	EXPECT_EQ(cri_record->m_name, "cri-side");
	EXPECT_EQ(cri_record->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_LE(requests_naming(docker_log, c.cri) - docker_asked, 1u);

	// The next Docker lookup still asks with the version prefix.
	trovi_threadinfo second_thread(&host.inspector());
	const auto second =
	    host.resolve(docker_daemon::shared().container_pid("dk-side-2"), second_thread);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->m_name, "dk-side-2");
	size_t unversioned = 0;
	for(const std::string &line : split_lines(tvx_test::read_file(docker_log)))
	{
		unversioned += line.find("GET /containers/" + c.docker_second) != std::string::npos;
	}
	EXPECT_EQ(unversioned, 0u);
}

// With lookups on a worker, as once the inspector runs: no other engine's
// late answer replaces the Docker record.
TEST_F(engines_side_by_side, asynchronous_lookup_keeps_the_docker_record)
{
	engines_on_real_host host(m_mask, true);
	trovi_threadinfo tinfo(&host.inspector());
	const auto first = host.resolve(docker_daemon::shared().container_pid("dk-side-2"), tinfo);
	ASSERT_NE(first, nullptr);
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	const auto later = host.manager().get_container(tinfo.m_container_id);
	ASSERT_NE(later, nullptr);
	EXPECT_EQ(later->m_type, CT_DOCKER);
	EXPECT_EQ(later->m_name, "dk-side-2");
	EXPECT_EQ(later->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
}
} // namespace
