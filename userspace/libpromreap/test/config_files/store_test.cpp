// Pushed and local files: storing, writing, loading again at the next
// start, and what is refused.
#include "config_fixture.h"
#include "files/safe_file.h"
#include "test_child.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using namespace config_test;

TEST_F(config_fixture, same_push_twice_stores_and_writes_once)
{
	const std::string content = job("a");
	EXPECT_EQ(1, push("jobs.yaml", content));
	const std::string written = path("etc/promreap.yaml.d/05/jobs.yaml");
	EXPECT_EQ(content, tvx_test::read_file(written));
	EXPECT_EQ(0600u, mode_of(written));
	EXPECT_EQ(0700u, mode_of(path("etc/promreap.yaml.d/05")));
	ASSERT_TRUE(m_manager->merge_and_save_configs());
	EXPECT_FALSE(m_manager->have_changes());

	std::filesystem::remove(written);
	EXPECT_EQ(0, push("jobs.yaml", content));
	EXPECT_FALSE(std::filesystem::exists(written));
	EXPECT_FALSE(m_manager->have_changes());
}

TEST_F(config_fixture, pushed_yaml_is_found_again_at_restart_and_other_names_are_not)
{
	ASSERT_EQ(1, push("jobs.yaml", job("kept")));
	ASSERT_EQ(1, push("jobs.txt", job("lost"), 7));
	EXPECT_TRUE(std::filesystem::exists(path("etc/promreap.yaml.d/07/jobs.txt")));
	prom_config_file_manager &next = restart();
	next.load_local_configs();
	ASSERT_TRUE(next.merge_and_save_configs());
	EXPECT_EQ(std::vector<std::string>{"kept"}, job_names(merged()));
	EXPECT_EQ(5, next.get_job_priority("kept"));
	EXPECT_EQ(50, next.get_job_priority("lost"));
}

TEST_F(config_fixture, only_the_first_custom_file_is_used_and_read_again_when_newer)
{
	write("etc/prometheus.yaml", job("custom"));
	write("etc/kubernetes/config/prometheus.yaml", job("k8s"));
	m_manager->load_local_configs();
	ASSERT_TRUE(m_manager->merge_and_save_configs());
	EXPECT_EQ(std::vector<std::string>{"custom"}, job_names(merged()));
	EXPECT_EQ(40, m_manager->get_job_priority("custom"));

	const auto mtime = std::filesystem::last_write_time(path("etc/prometheus.yaml"));
	write("etc/prometheus.yaml", job("renamed"));
	std::filesystem::last_write_time(path("etc/prometheus.yaml"), mtime);
	m_manager->refresh_custom_configs();
	EXPECT_FALSE(m_manager->have_changes());
	std::filesystem::last_write_time(path("etc/prometheus.yaml"),
	                                 mtime + std::chrono::seconds(5));
	m_manager->refresh_custom_configs();
	EXPECT_TRUE(m_manager->have_changes(tavrixproto::PROM_LOCAL_CONFIG));
}

TEST_F(config_fixture, names_and_priorities_that_would_leave_the_directory_are_refused)
{
	const std::string names[] = {"",         ".",          "..",
	                             "a/b.yaml", "../up.yaml", std::string("a\0b.yaml", 8)};
	for(const std::string &name : names)
	{
		SCOPED_TRACE(name);
		EXPECT_EQ(-1, push(name, job("x")));
		EXPECT_NE(std::string::npos, m_error.find("Invalid Prometheus file name"));
	}
	EXPECT_EQ(-1, push("big.yaml", job("x"), 2147483648u));
	EXPECT_EQ("Invalid Prometheus file priority 2147483648 for big.yaml", m_error);
	EXPECT_FALSE(m_manager->have_changes());
	EXPECT_FALSE(std::filesystem::exists(path("etc/promreap.yaml.d")));
	EXPECT_FALSE(std::filesystem::exists(path("etc/up.yaml")));

	EXPECT_EQ(-1, push("x.yaml", job("x"), 5, tavrixproto::TVAGENT_AUTO_YAML));
	EXPECT_EQ("Invalid Prometheus file type 0 for 05-x.yaml", m_error);
}

TEST_F(config_fixture, invalid_yaml_keeps_the_earlier_version)
{
	ASSERT_EQ(1, push("jobs.yaml", job("good")));
	EXPECT_EQ(-1, push("jobs.yaml", "scrape_configs: [unclosed"));
	EXPECT_TRUE(m_log.contains("Yaml error in 05-jobs.yaml"));
	ASSERT_TRUE(m_manager->merge_and_save_configs());
	EXPECT_EQ(std::vector<std::string>{"good"}, job_names(merged()));
	EXPECT_EQ(job("good"), tvx_test::read_file(path("etc/promreap.yaml.d/05/jobs.yaml")));
}

TEST_F(config_fixture, source_directories_by_priority_without_following_links)
{
	write("etc/promreap.yaml.d/10/a.yaml", job("ten"));
	write("etc/promreap.yaml.d/7-extra/b.yml", job("seven"));
	write("etc/promreap.yaml.d/top.yaml", job("top"));
	write("etc/promreap.yaml.d/skip/c.yaml", job("skipped"));
	write("etc/promreap.yaml.d/99999999999/d.yaml", job("huge"));
	write("outside/e.yaml", job("linked"));
	// A digit-named link to a parent, and a link to a file elsewhere.
	std::filesystem::create_directory_symlink(path("etc/promreap.yaml.d"),
	                                          path("etc/promreap.yaml.d/10/20"));
	std::filesystem::create_symlink(path("outside/e.yaml"), path("etc/promreap.yaml.d/e.yaml"));
	m_manager->load_local_configs();
	ASSERT_TRUE(m_manager->merge_and_save_configs());
	const std::vector<std::string> expected = {"seven", "ten", "huge", "top"};
	EXPECT_EQ(expected, job_names(merged()));
	EXPECT_EQ(10, m_manager->get_job_priority("ten"));
	EXPECT_EQ(7, m_manager->get_job_priority("seven"));
	EXPECT_EQ(99, m_manager->get_job_priority("huge"));
	EXPECT_TRUE(m_log.contains("Failed to determine config priority: 99999999999"));
	EXPECT_EQ(-1, m_manager->load_dir(tavrixproto::PROM_LOCAL_CONFIG, path("missing"), 99));
}

TEST_F(config_fixture, a_file_in_place_of_a_directory_fails_the_write_and_keeps_the_entry)
{
	write("etc/promreap.yaml.d", "not a directory");
	EXPECT_EQ(-1, push("jobs.yaml", job("a")));
	EXPECT_EQ(0u, m_error.find("Failed to write file" + path("etc/promreap.yaml.d/05") +
	                           "/jobs.yaml: "));
	EXPECT_TRUE(m_manager->have_changes(tavrixproto::PROM_LOCAL_CONFIG));
	ASSERT_TRUE(m_manager->merge_and_save_configs());
	EXPECT_EQ(std::vector<std::string>{"a"}, job_names(merged()));
	EXPECT_EQ(0, push("jobs.yaml", job("a")));
}

TEST_F(config_fixture, a_write_that_runs_out_of_space_keeps_the_old_file)
{
	write("out/f.yaml", "old: 1\n");
	const int status =
	    tvx_test::test_child::fork_work(
	        [&]
	        {
		        signal(SIGXFSZ, SIG_IGN);
		        const rlimit small = {16, 16};
		        setrlimit(RLIMIT_FSIZE, &small);
		        std::string error;
		        const bool ok = prom_config_file_manager::write_file(
		            path("out"), "f.yaml", std::string(4096, 'x'), error);
		        return !ok && error.find(strerror(EFBIG)) != std::string::npos ? 0 : 1;
	        })
	        .wait();
	ASSERT_GE(status, 0) << "no child";
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(0, WEXITSTATUS(status));
	EXPECT_EQ("old: 1\n", tvx_test::read_file(path("out/f.yaml")));
	std::vector<std::string> left;
	for(const auto &entry : std::filesystem::directory_iterator(path("out")))
	{
		left.push_back(entry.path().filename().string());
	}
	EXPECT_EQ(std::vector<std::string>{"f.yaml"}, left);
}

TEST_F(config_fixture, a_link_at_the_target_is_not_followed)
{
	write("elsewhere.yaml", "mine: 1\n");
	std::filesystem::create_directories(path("out"));
	std::filesystem::create_symlink(path("elsewhere.yaml"), path("out/f.yaml"));
	std::string error;
	// The new file replaces the link itself; what it pointed at is untouched.
	EXPECT_TRUE(prom_config_file_manager::write_file(path("out"), "f.yaml",
	                                                 std::string("x: 1\n"), error))
	    << error;
	EXPECT_EQ("mine: 1\n", tvx_test::read_file(path("elsewhere.yaml")));
	EXPECT_FALSE(std::filesystem::is_symlink(path("out/f.yaml")));
	EXPECT_EQ("x: 1\n", tvx_test::read_file(path("out/f.yaml")));
}

TEST_F(config_fixture, switched_off_refuses_and_does_nothing)
{
	m_manager->set_enabled(false);
	EXPECT_EQ(-1, push("jobs.yaml", job("a")));
	EXPECT_TRUE(m_log.contains("Prom config management is disabled"));
	EXPECT_FALSE(m_manager->merge_and_save_configs(tavrixproto::PROM_LOCAL_CONFIG));
	EXPECT_EQ("", m_manager->get_digest(""));
	EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", m_manager->get_digest("abc"));
}
