#include "statsd/statsite_config.h"

#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "feature_switch.h"
#include "log_capture.h"
#include "statsd_test_support.h"
#include "test_files.h"

#include <common.pb.h>
#include <gtest/gtest.h>

#include <sstream>

namespace
{
using libvanalyzer::statsite_config;
using statsd_test::setting_scope;

std::string written(const std::string &level, const std::set<double> &percentiles)
{
	std::ostringstream out;
	statsite_config::instance().write_statsite_configuration(out, level, percentiles);
	return out.str();
}

// Reads the statsd units from a YAML text, post-initialisation included.
void load(const std::string &yaml)
{
	tvx_test::temp_dir dir("statsite_config");
	const std::string file = dir.path() + "/agent.yaml";
	tvx_test::write_file(file, yaml);
	yaml_configuration config({file});
	configuration_manager *manager = configuration_manager::instance();
	const char *keys[] = {"statsd.use_host_statsd", "statsd.udp_port", "statsd.tcp_port",
	                      "statsd.ip_address", "statsd.flush_interval"};
	for(const char *key : keys)
	{
		manager->get_mutable_configuration_unit(key)->init(config);
	}
	for(const char *key : keys)
	{
		manager->get_mutable_configuration_unit(key)->post_init();
	}
}
} // namespace

TEST(statsite_config, is_the_statsd_feature)
{
	EXPECT_EQ(statsite_config::instance().get_name(), STATSD);
	EXPECT_TRUE(statsite_config::instance().get_dependencies().empty());
	tvx_test::feature_switch on(STATSD, true);
	tavrixproto::feature_status status;
	statsite_config::instance().emit_enabled(status);
	EXPECT_TRUE(status.statsd_enabled());
}

TEST(statsite_config, defaults)
{
	load("other: 1\n");
	const statsite_config &config = statsite_config::instance();
	EXPECT_FALSE(config.use_host_statsd());
	EXPECT_EQ(config.get_udp_port(), 8125);
	EXPECT_EQ(config.get_tcp_port(), 8125);
	EXPECT_EQ(config.get_ip_address(), "127.0.0.1");
	EXPECT_EQ(config.get_flush_interval(), 1);
}

TEST(statsite_config, file_without_quantiles)
{
	tvx_test::feature_switch on(STATSD, true);
	load("statsd:\n  udp_port: 9125\n  flush_interval: 5\n");
	EXPECT_EQ(written("notice", {}), "#\n"
	                                 "# WARNING: File generated automatically, do not edit. "
	                                 "Please use \"tvagent.yaml\" instead\n"
	                                 "#\n"
	                                 "[statsite]\n"
	                                 "bind_address = 127.0.0.1\n"
	                                 "port = 8125\n"
	                                 "udp_port = 9125\n"
	                                 "log_level = WARN\n"
	                                 "flush_interval = 5\n"
	                                 "parse_stdin = 1\n");
	load("other: 1\n");
}

TEST(statsite_config, levels_and_quantiles)
{
	tvx_test::feature_switch on(STATSD, true);
	EXPECT_NE(written("info", {99, 50, 95}).find("\nquantiles = 0.5,0.95,0.99\n"),
	          std::string::npos);
	struct row
	{
		const char *agent;
		const char *statsite;
	};
	for(const row &r :
	    {row{"trace", "DEBUG"}, row{"debug", "DEBUG"}, row{"info", "INFO"},
	     row{"notice", "WARN"}, row{"warning", "WARN"}, row{"error", "ERROR"},
	     row{"critical", "CRITICAL"}, row{"fatal", "CRITICAL"}, row{"loud", "INFO"}})
	{
		EXPECT_NE(
		    written(r.agent, {}).find(std::string("\nlog_level = ") + r.statsite + "\n"),
		    std::string::npos)
		    << r.agent;
	}
}

TEST(statsite_config, nothing_written_with_the_feature_off)
{
	tvx_test::feature_switch off(STATSD, false);
	EXPECT_EQ(written("info", {50}), "");
	tvx_test::temp_dir dir("statsite_config");
	statsite_config::instance().write_statsite_configuration(dir.path() + "/statsite.ini",
	                                                         "info", {});
	EXPECT_TRUE(tvx_test::read_folder(dir.path()).empty());
}

TEST(statsite_config, host_statsd_leaves_no_port)
{
	tvx_test::feature_switch on(STATSD, true);
	load("statsd:\n  use_host_statsd: true\n  udp_port: 9125\n");
	EXPECT_TRUE(statsite_config::instance().use_host_statsd());
	EXPECT_EQ(statsite_config::instance().get_udp_port(), 0);
	EXPECT_EQ(statsite_config::instance().get_tcp_port(), 0);
	const std::string text = written("info", {});
	EXPECT_NE(text.find("\nport = 0\nudp_port = 0\n"), std::string::npos);
	load("other: 1\n");
}

TEST(statsite_config, file_written_and_failure_logged)
{
	tvx_test::feature_switch on(STATSD, true);
	tvx_test::log_capture log;
	tvx_test::temp_dir dir("statsite_config");
	const std::string path = dir.path() + "/statsite.ini";
	tvx_test::write_file(path,
	                     "old contents that are longer than the new ones ... ... ... ... "
	                     "... ... ... ... ... ... ... ... ... ... ... ... ... ... ... ... "
	                     "... ... ... ... ... ... ... ... ... ... ... ... ... ... ... ...");
	statsite_config::instance().write_statsite_configuration(path, "error", {95});
	EXPECT_EQ(tvx_test::read_file(path), written("error", {95}));
	statsite_config::instance().write_statsite_configuration(dir.path() + "/no/such/dir.ini",
	                                                         "error", {});
	EXPECT_TRUE(
	    log.contains("Cannot write statsite configuration " + dir.path() + "/no/such/dir.ini"));
}
