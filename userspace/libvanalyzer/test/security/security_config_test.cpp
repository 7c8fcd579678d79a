// The security feature's settings: the secure marker added to the agent's
// tags and the status log written when the feature is initialised.
#include "config/configuration_manager.h"
#include "log_capture.h"
#include "security/security_config.h"
#include "security_fixture.h"

#include <gtest/gtest.h>

namespace
{
using libvanalyzer::security_config;

class security_settings : public ::testing::Test
{
protected:
	void SetUp() override { security_config::instance().set_enabled(true); }
	void TearDown() override
	{
		security_config::instance().set_enabled(false);
		tvx_test::load_settings("");
	}

	std::string tags() const
	{
		return configuration_manager::instance()
		    ->get_config<std::string>("tags")
		    ->get_value();
	}

	tvx_test::log_capture m_log;
};

TEST_F(security_settings, initialize_marks_the_agent_tags)
{
	struct
	{
		const char *yaml;
		const char *tags;
	} cases[] = {
	    {"", "velmor_secure.enabled:true"},
	    {"tags: \"a:1\"\n", "a:1,velmor_secure.enabled:true"},
	};
	for(const auto &c : cases)
	{
		tvx_test::load_settings(c.yaml);
		EXPECT_TRUE(security_config::instance().initialize());
		EXPECT_EQ(c.tags, tags()) << c.yaml;
	}
}

TEST_F(security_settings, status_log_names_the_v2_policy_file_only)
{
	tvx_test::load_settings("security:\n  policies_file: /p1\n  policies_v2_file: /p2\n"
	                        "  report_interval: 1500000\n");
	security_config::instance().initialize();
	EXPECT_TRUE(m_log.contains("Using security policies v2 file: /p2"));
	EXPECT_FALSE(m_log.contains("Using security policies file: "));
	EXPECT_TRUE(m_log.contains("Security Report Interval (ms)1"));
	EXPECT_FALSE(m_log.contains("Security Report Interval (ms)15"));
	EXPECT_TRUE(m_log.contains("Policy events rate: 0.5"));
	EXPECT_TRUE(m_log.contains("K8s Audit Server path uris: [/k8s_audit, /k8s-audit]"));
	EXPECT_FALSE(m_log.contains("X509 crt file")) << "TLS is off: no certificate and key lines";
}

TEST_F(security_settings, disabled_feature_logs_only_the_schedule)
{
	security_config::instance().set_enabled(false);
	tvx_test::load_settings("security:\n  default_compliance_schedule: daily\n");
	security_config::instance().generate_status_log();
	EXPECT_TRUE(m_log.contains(
	    "When not otherwise specified, will run compliance tasks with schedule: daily"));
	EXPECT_FALSE(m_log.contains("Security Features: Enabled"));
}

TEST_F(security_settings, throttle_expiry_poll_interval_is_clamped)
{
	tvx_test::load_settings("compliance_throttle_expiry_poll_interval_minutes: 0\n");
	EXPECT_EQ(
	    1u, security_config::instance().get_compliance_throttle_expiry_poll_interval_minutes());
	tvx_test::load_settings("compliance_throttle_expiry_poll_interval_minutes: 90\n");
	EXPECT_EQ(
	    60u,
	    security_config::instance().get_compliance_throttle_expiry_poll_interval_minutes());
}

TEST_F(security_settings, setters_change_the_current_value_only)
{
	security_config::instance().set_report_interval_ns(5);
	EXPECT_EQ(5u, security_config::instance().get_report_interval_ns());
	tvx_test::load_settings("");
	EXPECT_EQ(1000000000u, security_config::instance().get_report_interval_ns());
}
} // namespace
