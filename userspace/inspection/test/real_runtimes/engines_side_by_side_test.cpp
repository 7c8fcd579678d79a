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
			const command_result r =
			    docker.cli({"run", "-d", "--name", name, "ctbusy:1.0"});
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
std::vector<std::string> requests_naming(const std::string &log, const std::string &id)
{
	std::vector<std::string> lines;
	for(const std::string &line : split_lines(tvx_test::read_file(log)))
	{
		if(line.find(id) != std::string::npos &&
		   line.find("level=error") == std::string::npos)
		{
			lines.push_back(line.substr(0, 200));
		}
	}
	return lines;
}

std::string joined(const std::vector<std::string> &lines, size_t from)
{
	std::string text;
	for(size_t i = from; i < lines.size(); i++)
	{
		text += lines[i] + "\n";
	}
	return text;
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

	// The runtimes name containers in requests by their short id.
	const std::string docker_first = c.docker_first.substr(0, 12);
	const std::string docker_second = c.docker_second.substr(0, 12);
	const std::string cri_id = c.cri.substr(0, 12);
	const size_t cri_asked = requests_naming(cri_log, docker_first).size();
	trovi_threadinfo docker_thread(&host.inspector());
	const auto docker_record =
	    host.resolve(docker_daemon::shared().container_pid("dk-side-1"), docker_thread);
	ASSERT_NE(docker_record, nullptr);
	EXPECT_EQ(docker_record->m_type, CT_DOCKER);
	EXPECT_EQ(docker_record->m_name, "dk-side-1");
	EXPECT_EQ(docker_record->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	const auto cri_requests = requests_naming(cri_log, docker_first);
	EXPECT_LE(cri_requests.size() - cri_asked, 1u) << joined(cri_requests, cri_asked);

	const size_t docker_asked = requests_naming(docker_log, cri_id).size();
	trovi_threadinfo cri_thread(&host.inspector());
	const auto cri_record = host.resolve(containerd_cri::shared().task_pid(c.cri), cri_thread);
	ASSERT_NE(cri_record, nullptr);
	EXPECT_EQ(cri_record->m_type, CT_CONTAINERD);
	EXPECT_EQ(cri_record->m_name, "cri-side");
	EXPECT_EQ(cri_record->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	const auto docker_requests = requests_naming(docker_log, cri_id);
	EXPECT_LE(docker_requests.size() - docker_asked, 1u)
	    << joined(docker_requests, docker_asked);

	// The next Docker lookup still asks with the version prefix.
	trovi_threadinfo second_thread(&host.inspector());
	const auto second =
	    host.resolve(docker_daemon::shared().container_pid("dk-side-2"), second_thread);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->m_name, "dk-side-2");
	size_t unversioned = 0;
	for(const std::string &line : split_lines(tvx_test::read_file(docker_log)))
	{
		unversioned += line.find("GET /containers/" + docker_second) != std::string::npos;
	}
	EXPECT_EQ(unversioned, 0u);
}

// With lookups on a worker, as once the inspector runs (the records then
// come as queued events): no other engine claims the Docker container and
// delivers a record of its own later.
TEST_F(engines_side_by_side, asynchronous_lookup_delivers_only_the_docker_record)
{
	engines_on_real_host host(m_mask, true);
	trovi_threadinfo tinfo(&host.inspector());
	set_thread_of(tinfo, docker_daemon::shared().container_pid("dk-side-2"));
	host.manager().resolve_container(&tinfo, true);
	std::vector<Json::Value> records;
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
	while(std::chrono::steady_clock::now() < end)
	{
		for(Json::Value &r : host.queued_records())
		{
			records.push_back(std::move(r));
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	ASSERT_FALSE(records.empty());
	for(const Json::Value &r : records)
	{
		SCOPED_TRACE(r.toStyledString().substr(0, 300));
		EXPECT_EQ(r["id"].asString(), side_suite().docker_second.substr(0, 12));
		EXPECT_EQ(r["type"].asInt(), CT_DOCKER);
		EXPECT_EQ(r["name"].asString(), "dk-side-2");
		EXPECT_EQ(r["lookup_state"].asInt(),
		          static_cast<int>(trovi_container_info::lookup_state::SUCCESSFUL));
	}
}
} // namespace
