#include "captured_log.h"
#include "rules/proc_filter.h"
#include "settings/config.h"
#include "trovi_exception.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>

namespace
{
TEST(trovi_configuration, defaults)
{
	trovi_configuration config;
	EXPECT_EQ("<NA>", config.get_machine_id());
	EXPECT_EQ("<NA>", config.get_customer_id());
	EXPECT_EQ(512u, config.get_protocols_truncation_size());
	EXPECT_EQ(15u, config.get_mounts_limit_size());
	EXPECT_EQ((std::pair<int64_t, uint32_t>(2000000, 5)),
	          config.get_tracepoint_hits_threshold());
	EXPECT_EQ((std::pair<double, uint32_t>(20.0, 5)), config.get_cpu_max_sr_threshold());
	EXPECT_TRUE(config.get_mesos_autodetect_enabled());
	EXPECT_EQ(trovi_configuration::CM_TTY, config.get_command_lines_capture_mode());
	EXPECT_EQ(nullptr, config.get_group_pctl_conf());
	EXPECT_EQ(nullptr, config.get_container_filter());
	EXPECT_TRUE(config.get_percentiles().empty());
}

TEST(trovi_configuration, percentiles_come_with_their_container_selection)
{
	trovi_configuration config;
	auto groups = std::make_shared<proc_filter::group_pctl_conf>("Group Percentiles");
	config.set_percentiles({50, 95}, groups);
	EXPECT_EQ((std::set<double>{50, 95}), config.get_percentiles());
	EXPECT_EQ(groups, config.get_group_pctl_conf());
	EXPECT_EQ(60u, groups->get_check_interval());
	EXPECT_EQ(50u, groups->get_max_containers());
}

TEST(trovi_configuration, mesos_address_keeps_no_path)
{
	trovi_configuration config;
	config.set_mesos_state_uri("http://master.example:5050/state?x=1");
	EXPECT_EQ("http://master.example:5050?x=1", config.get_mesos_state_uri());
	config.set_mesos_state_original_uri("https://user:secret@master.example/master/state");
	EXPECT_EQ("https://user:secret@master.example", config.get_mesos_state_original_uri());

	// The Mesos user replaces any written in the address, when asked for.
	config.set_mesos_credentials({"mesos", "pw"});
	EXPECT_EQ("https://mesos:pw@master.example", config.get_mesos_state_original_uri());
	EXPECT_EQ("http://mesos:pw@master.example:5050?x=1", config.get_mesos_state_uri());

	config.set_mesos_state_uri("");
	EXPECT_EQ("", config.get_mesos_state_uri());
}

TEST(trovi_configuration, bad_mesos_address_is_logged_without_credentials)
{
	trovi_log_recorder log;
	trovi_configuration config;
	config.set_mesos_state_uri("http://master.example:5050");
	config.set_mesos_state_uri("http://user:hunter2@[bad");
	EXPECT_EQ("http://master.example:5050", config.get_mesos_state_uri());
	EXPECT_EQ(1u, log.count("Error setting Mesos URI: "));
	for(const auto &line : log.lines())
	{
		EXPECT_EQ(std::string::npos, line.first.find("hunter2")) << line.first;
	}
}

TEST(trovi_configuration, marathon_addresses)
{
	trovi_configuration config;
	config.set_marathon_uris({"http://one.example:8080/path", "", "https://two.example"});
	config.set_marathon_credentials({"mara", "thon"});
	const std::vector<std::string> expected = {"http://mara:thon@one.example:8080/path", "",
	                                           "https://mara:thon@two.example"};
	EXPECT_EQ(expected, config.get_marathon_uris());
	EXPECT_EQ(expected, config.get_marathon_uris());

	EXPECT_THROW(config.set_marathon_uris({"http://good.example", "http://[bad"}),
	             trovi_exception);
	EXPECT_EQ(expected, config.get_marathon_uris());
}

TEST(trovi_configuration, valid_ancestors_compare_whole_names)
{
	trovi_configuration config;
	EXPECT_FALSE(config.is_command_lines_valid_ancestor("bash"));
	config.set_command_lines_valid_ancestors({"bash", "sshd"});
	EXPECT_TRUE(config.is_command_lines_valid_ancestor("bash"));
	EXPECT_FALSE(config.is_command_lines_valid_ancestor("bas"));
	EXPECT_FALSE(config.is_command_lines_valid_ancestor("bash2"));
}

TEST(trovi_configuration, procfs_scan_procs_are_logged_in_order)
{
	captured_log log;
	trovi_configuration config;
	config.set_procfs_scan_procs({"java", "apache2", "node"});
	EXPECT_EQ(3u, log.count("procfs_scan_proc: "));
	EXPECT_TRUE(log.contains("procfs_scan_proc: apache2"));
	EXPECT_EQ(3u, config.get_procfs_scan_procs().size());
}
} // namespace
