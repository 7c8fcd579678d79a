/*
 * Checks how the configured limits for four metric kinds become effective ones, at boot through
 * init() and later through set_negotiated_value(). The fixture writes the settings into the
 * process-wide configuration manager, the object under test reads them, and effective() gathers
 * its four getters into one comparable value. Without flexible limits a kind is capped at 3000;
 * with them, or with a negotiated number, the kinds are scaled down together once their sum is too
 * large. Settings must be in place before init() or set_negotiated_value() is called, and they are
 * put back after each test.
 */
#include "limits/metric_forwarding_configuration.h"

#include "captured_log.h"
#include "config/configuration_manager.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using mfc = metric_forwarding_configuration;

// Four limits in a fixed order: Prometheus, StatsD, JMX, app checks. The braced values in the
// tables rely on this order, which differs from the log report, where AppChecks comes before JMX.
struct limits
{
	int prometheus;
	int statsd;
	int jmx;
	int app_checks;
	bool operator==(const limits &o) const
	{
		return prometheus == o.prometheus && statsd == o.statsd && jmx == o.jmx &&
		       app_checks == o.app_checks;
	}
};

// Lets a failed EXPECT_EQ print the values, as in 3000/100/500/500. It sits in the same namespace
// as the type so that the test library finds it by argument lookup.
std::ostream &operator<<(std::ostream &out, const limits &l)
{
	return out << l.prometheus << "/" << l.statsd << "/" << l.jmx << "/" << l.app_checks;
}

limits effective(const mfc &config)
{
	return {config.get_prometheus_limit(), config.get_statsd_limit(), config.get_jmx_limit(),
	        config.get_app_checks_limit()};
}

const limits s_defaults{3000, 100, 500, 500};
// The sum is 210000, which is 21 times 10000, so scaling to 10000 gives 100000 / 21 = 4761 and
// 5000 / 21 = 238.
const limits s_large{100000, 100000, 5000, 5000};

class metric_forwarding_test : public ::testing::Test
{
protected:
	// The configuration manager is shared by the whole process, so values left here would reach
	// later tests, including those that expect the defaults without calling configure().
	void TearDown() override { configure(s_defaults, false); }

	static void configure(const limits &configured, bool flexible)
	{
		auto *manager = configuration_manager::instance();
		manager->get_mutable_config<int>("prometheus.max_metrics")
		    ->set(configured.prometheus);
		manager->get_mutable_config<int>("statsd.limit")->set(configured.statsd);
		manager->get_mutable_config<int>("jmx.limit")->set(configured.jmx);
		manager->get_mutable_config<int>("app_checks_limit")->set(configured.app_checks);
		manager->get_mutable_config<bool>("flexible_metric_limits.enabled")->set(flexible);
	}
};

} // namespace

TEST_F(metric_forwarding_test, settings_are_registered_with_their_defaults_and_bounds)
{
	auto *manager = configuration_manager::instance();
	EXPECT_EQ(3000, manager->get_config<int>("prometheus.max_metrics")->get_value());
	EXPECT_EQ(100, manager->get_config<int>("statsd.limit")->get_value());
	EXPECT_EQ(500, manager->get_config<int>("jmx.limit")->get_value());
	EXPECT_EQ(500, manager->get_config<int>("app_checks_limit")->get_value());
	const auto *flexible = manager->get_config<bool>("flexible_metric_limits.enabled");
	ASSERT_NE(nullptr, flexible);
	EXPECT_FALSE(flexible->get_value());
	EXPECT_TRUE(flexible->hidden());
	// The shared instance already reports the defaults here, with no init() call in this test.
	EXPECT_EQ(s_defaults, effective(mfc::s_instance));
}

TEST_F(metric_forwarding_test, boot_with_defaults_reports_at_information)
{
	captured_log log;
	mfc config;
	EXPECT_EQ(s_defaults, effective(config));
	config.init();
	EXPECT_EQ(s_defaults, effective(config));
	EXPECT_TRUE(log.contains("At boot, setting metric limit to 3k per metric type."));
	// Nothing was lowered, so the report lists plain values at information level. A changed value
	// switches it to the "configured -> effective" form at warning level.
	const std::string report = "At boot, custom metric limits set to the following: \n"
	                           "Prometheus (prometheus.max_metrics): 3000\n"
	                           "StatsD (statsd.limit): 100\n"
	                           "AppChecks (app_checks_limit): 500\n"
	                           "JMX (jmx.limit): 500";
	EXPECT_EQ(Poco::Message::PRIO_INFORMATION, log.priority_of(report));
}

TEST_F(metric_forwarding_test, boot_caps_without_flexible_limits)
{
	captured_log log;
	configure({5000, 100, 500, 500}, false);
	mfc config;
	config.init();
	// The extra parentheses keep the commas inside the braces from being read as separate macro
	// arguments.
	EXPECT_EQ((limits{3000, 100, 500, 500}), effective(config));
	EXPECT_EQ(
	    Poco::Message::PRIO_WARNING,
	    log.priority_of("At boot, limits have been adjusted from the configured values."));
	// The line breaks on both sides pin this down as a whole line of the report.
	EXPECT_TRUE(log.contains("\nPrometheus (prometheus.max_metrics): 5000 -> 3000\n"));
	// Once one limit is adjusted, an unchanged one is written with an arrow as well.
	EXPECT_TRUE(log.contains("\nJMX (jmx.limit): 500 -> 500"));
}

TEST_F(metric_forwarding_test, boot_scales_to_ten_thousand_with_flexible_limits)
{
	captured_log log;
	configure({5000, 100, 500, 500}, true);
	mfc config;
	config.init();
	// The configured sum is 6100, below 10000, so nothing is scaled and Prometheus may stay above
	// 3000.
	EXPECT_EQ((limits{5000, 100, 500, 500}), effective(config));
	EXPECT_TRUE(log.contains("At boot, setting metric limit to a sum of 10k"));
	EXPECT_EQ(Poco::Message::PRIO_INFORMATION,
	          log.priority_of("custom metric limits set to the following"));

	configure(s_large, true);
	// A second init() on the same object takes up the new settings instead of keeping the first
	// result.
	config.init();
	EXPECT_EQ((limits{4761, 4761, 238, 238}), effective(config));
}

TEST_F(metric_forwarding_test, negotiation_table)
{
	struct
	{
		const char *name;
		limits configured;
		bool flexible;
		// Kept as an int so that a row can hold 3, a value without a named result; it is cast at
		// the call. Such a value acts like the default negotiation: a cap of 3000, or scaling to
		// 10000 with flexible limits.
		int result;
		unsigned long limit;
		limits expected;
	} cases[] = {
	    {"custom 2000",
	     s_defaults,
	     false,
	     mfc::NEGOTIATED_CUSTOM_LIMIT,
	     2000,
	     {1463, 48, 243, 243}},
	    {"custom 2000 flexible",
	     s_defaults,
	     true,
	     mfc::NEGOTIATED_CUSTOM_LIMIT,
	     2000,
	     {1463, 48, 243, 243}},
	    {"custom 10000 large",
	     s_large,
	     false,
	     mfc::NEGOTIATED_CUSTOM_LIMIT,
	     10000,
	     {4761, 4761, 238, 238}},
	    {"custom 0", s_defaults, false, mfc::NEGOTIATED_CUSTOM_LIMIT, 0, {0, 0, 0, 0}},
	    {"custom above the sum", s_defaults, false, mfc::NEGOTIATED_CUSTOM_LIMIT, 50000,
	     s_defaults},
	    {"custom uncapped",
	     {5000, 100, 500, 500},
	     false,
	     mfc::NEGOTIATED_CUSTOM_LIMIT,
	     50000,
	     {5000, 100, 500, 500}},
	    // Beyond 32 bits: clamped, not cut to its low bits (which would read as 2000).
	    {"custom 2^32+2000", s_defaults, false, mfc::NEGOTIATED_CUSTOM_LIMIT,
	     (1ul << 32) + 2000, s_defaults},
	    {"custom 2^32", s_defaults, false, mfc::NEGOTIATED_CUSTOM_LIMIT, 1ul << 32, s_defaults},
	    {"defaults",
	     {5000, 100, 500, 500},
	     false,
	     mfc::NEGOTIATED_DEFAULT_LIMITS,
	     0,
	     {3000, 100, 500, 500}},
	    {"defaults flexible",
	     s_large,
	     true,
	     mfc::NEGOTIATED_DEFAULT_LIMITS,
	     0,
	     {4761, 4761, 238, 238}},
	    {"not supported",
	     {5000, 100, 500, 500},
	     false,
	     mfc::NEGOTIATION_NOT_SUPPORTED,
	     2000,
	     {3000, 100, 500, 500}},
	    {"unknown 3", {5000, 100, 500, 500}, false, 3, 2000, {3000, 100, 500, 500}},
	    {"unknown 3 flexible", s_large, true, 3, 2000, {4761, 4761, 238, 238}},
	};
	for(const auto &c : cases)
	{
		configure(c.configured, c.flexible);
		mfc config;
		config.set_negotiated_value(static_cast<mfc::negotiation_result>(c.result),
		                            c.limit);
		EXPECT_EQ(c.expected, effective(config)) << c.name;
	}
}

TEST_F(metric_forwarding_test, negotiation_log_lines)
{
	captured_log log;
	mfc config;
	config.set_negotiated_value(mfc::NEGOTIATED_CUSTOM_LIMIT, 2000);
	EXPECT_TRUE(log.contains("Negotiated custom metric limit is 2000."));
	EXPECT_EQ(Poco::Message::PRIO_WARNING,
	          log.priority_of("After backend negotiation, limits have been adjusted from the "
	                          "configured values."));
	EXPECT_TRUE(log.contains("StatsD (statsd.limit): 100 -> 48\n"));

	log.clear();
	// The same object goes from 2000 back to the defaults and reports no adjustment, so a new
	// negotiation starts from the configured values and not from the 1463 of the previous one.
	config.set_negotiated_value(mfc::NEGOTIATED_DEFAULT_LIMITS, 0);
	EXPECT_TRUE(log.contains("Negotiated metric limit to 3k per metric type."));
	EXPECT_EQ(Poco::Message::PRIO_INFORMATION,
	          log.priority_of(
	              "After backend negotiation, custom metric limits set to the following"));

	log.clear();
	// The setting is changed after construction and still counts, because negotiation reads it
	// again.
	configure(s_defaults, true);
	config.set_negotiated_value(mfc::NEGOTIATED_DEFAULT_LIMITS, 0);
	EXPECT_EQ(
	    Poco::Message::PRIO_ERROR,
	    log.priority_of("The backend negotiation indicates that it cannot support a 10k custom "
	                    "metric limit, "
	                    "but 'flexible_metric_limits.enabled: true' is allowing a 10k limit."));

	log.clear();
	config.set_negotiated_value(mfc::NEGOTIATION_NOT_SUPPORTED, 0);
	EXPECT_TRUE(
	    log.contains("After backend negotiation, setting metric limit to a sum of 10k"));
}

TEST_F(metric_forwarding_test, divisor_and_scaling)
{
	mfc config;
	EXPECT_EQ(4100, config.configured_limit_sum());
	// Zero stands for "no metrics" and is a special case, as dividing the sum by it is not
	// possible. 10000 exceeds the sum of 4100, and the divisor stays at 1 so that limits are never
	// scaled up.
	EXPECT_FLOAT_EQ(0.0f, config.metric_divisor(0));
	EXPECT_FLOAT_EQ(1.0f, config.metric_divisor(10000));
	EXPECT_FLOAT_EQ(2.05f, config.metric_divisor(2000));
	for(int value : {0, 1, 3000, 100000})
	{
		// With a limit of 0 the result is 0 for any of these values, rather than a division by the
		// zero divisor.
		EXPECT_EQ(0, config.calculate_limit(value, 0));
	}
	EXPECT_EQ(1463, config.calculate_limit(3000, 2000));
	EXPECT_EQ(3000, config.calculate_limit(3000, 10000));
}
