/*
 * Exercises feature_manager: switching single features with their dependencies, initializing by
 * variant and mode, imposing settings, and filling the status record. Features register themselves
 * with the manager passed to their constructor, and most tests use a private manager holding all
 * 26, so locks do not leak between tests. The configuration, by contrast, is shared by the whole
 * process: YAML goes in through load(), and the fixture or the test's last line loads an empty
 * document again. Results are read from the flags, the locks and the captured log, whose exact
 * texts are part of what is checked.
 */
#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "features/commandline_capture_feature.h"
#include "features/config_placeholder.h"
#include "features/feature_base.h"
#include "features/feature_manager.h"

#include "feature_stand_ins.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <common.pb.h>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using fm = feature_manager;

// May be called after a manager is built: several tests load their YAML once the fixture's manager
// exists and expect enable() or initialize() to follow it.
void load(const std::string &yaml)
{
	configuration_manager::instance()->init_config(yaml_configuration(yaml));
}

// Gives the numbers of the enabled features, which is how the expected sets below are written: 9
// is MEMDUMP, 11 full syscalls, 15 http stats. An unregistered feature reads as disabled and is
// simply absent.
std::set<int> enabled_of(const feature_manager &manager)
{
	std::set<int> enabled;
	for(uint32_t n = 0; n < FEATURE_COUNT; ++n)
	{
		if(manager.get_enabled(static_cast<feature_name>(n)))
		{
			enabled.insert(n);
		}
	}
	return enabled;
}

// The key must exist and T must be the type it was registered with, since the result is
// dereferenced at once.
template <typename T> T value_of(const std::string &key)
{
	return configuration_manager::instance()->get_config<T>(key)->get_value();
}

/** All 26 features on a manager of the test's own, declared as their components declare them. */
class feature_set
{
public:
	// The manager hands out pointers to these very objects, so a feature_set has to live as long
	// as its manager is being used. The second argument replaces the dependencies of k8s metadata
	// only, which lets a test build a conflict that the normal table does not have.
	explicit feature_set(feature_manager &manager,
	                     const std::list<feature_name> &k8s_metadata_deps = {})
	{
		for(uint32_t n = 0; n < FEATURE_COUNT; ++n)
		{
			const feature_name name = static_cast<feature_name>(n);
			if(name == COMMAND_LINE_CAPTURE)
			{
				m_commandline =
				    std::make_unique<commandline_capture_feature_class>(manager);
				continue;
			}
			m_plain.emplace_back(name, feature_stand_ins::SETTERS[n],
			                     name == K8S_METADATA
			                         ? k8s_metadata_deps
			                         : feature_stand_ins::DEPENDENCIES[n],
			                     manager);
		}
	}

private:
	// A deque does not move its elements when it grows at the end. The manager keeps their
	// addresses from registration on, and a vector that reallocated would leave it with dangling
	// ones.
	std::deque<feature_base> m_plain;
	std::unique_ptr<commandline_capture_feature_class> m_commandline;
};

class features : public ::testing::Test
{
protected:
	void SetUp() override { load(""); }
	void TearDown() override { load(""); }

	/** The texts of the lines containing part, in the order they were logged. */
	std::vector<std::string> lines_with(const std::string &part) const
	{
		// Keeps repeats and log order, so callers can check both how often and in which sequence
		// something was reported.
		std::vector<std::string> found;
		for(const std::string &line : m_log.lines())
		{
			if(line.find(part) != std::string::npos)
			{
				found.push_back(line);
			}
		}
		return found;
	}

	// Gives tests a way round the manager, to set flags and locks as a starting state. The pointer
	// is not checked, which holds because the fixture registers every feature.
	feature_base &feature(feature_name name)
	{
		return const_cast<feature_base &>(*m_manager.get_feature(name));
	}

	// Declared first so that it is already capturing while the features register.
	tvx_test::log_capture m_log;
	feature_manager m_manager;
	// Must follow m_manager: members are built in declaration order, and this one registers with
	// the manager in its constructor.
	feature_set m_features{m_manager};
};
} // namespace

TEST_F(features, enable_without_dependencies_enables_and_locks)
{
	// No force is needed, as memdump has no dependency that could object.
	EXPECT_TRUE(m_manager.enable(MEMDUMP, false));
	EXPECT_TRUE(feature(MEMDUMP).get_enabled());
	EXPECT_TRUE(feature(MEMDUMP).locked());
}

// Once a feature is locked, even a forced request leaves it alone. The answer is true exactly when
// the request matches the locked state, as in rows one and four.
TEST_F(features, locked_feature_only_reports_whether_the_request_agrees)
{
	struct case_t
	{
		bool locked_on;
		bool enable;
		bool result;
		// Null when the request agrees with the lock; no log line is checked then.
		const char *debug;
	};
	const case_t cases[] = {
	    {true, true, true, nullptr},
	    {false, true, false,
	     "Attempt to enable feature memdump, but was previously forced off"},
	    {true, false, false,
	     "Attempt to disable feature memdump, but was previously forced on"},
	    {false, false, true, nullptr},
	};
	for(const case_t &c : cases)
	{
		// From the second row on the feature is still locked from the row before. Setting the flag
		// directly works all the same, as the lock only binds the manager's calls.
		feature(MEMDUMP).set_enabled(c.locked_on);
		feature(MEMDUMP).set_locked();
		m_log.clear();
		EXPECT_EQ(c.enable ? m_manager.enable(MEMDUMP, true)
		                   : m_manager.disable(MEMDUMP, true),
		          c.result);
		EXPECT_EQ(feature(MEMDUMP).get_enabled(), c.locked_on);
		if(c.debug != nullptr)
		{
			EXPECT_EQ(m_log.count(c.debug), 1u);
		}
	}
}

TEST_F(features, unforced_enable_stops_at_a_dependency_no_file_asks_for)
{
	// The setting for protocol stats defaults to true, yet that does not count as being asked for:
	// an unforced enable accepts a disabled dependency only when a file sets it.
	EXPECT_FALSE(m_manager.enable(HTTP_STATS, false));
	EXPECT_EQ(m_log.count(
	              "Feature http stats cannot enable dependency protocol stats. Identify what "
	              "is enabling this (potentially tvagent.auto.yaml)feature, and disabling the "
	              "dependency to resolve the conflict"),
	          1u);
	EXPECT_TRUE(feature(HTTP_STATS).get_enabled()) << "nothing is rolled back";
	EXPECT_TRUE(feature(HTTP_STATS).locked());
	// The dependency was refused before it was touched, so a later request can still switch it
	// either way.
	EXPECT_FALSE(feature(PROTOCOL_STATS).get_enabled());
	EXPECT_FALSE(feature(PROTOCOL_STATS).locked());
}

TEST_F(features, unforced_enable_takes_a_dependency_a_file_enables)
{
	// Names each link below http stats: it needs protocol stats, which needs full syscalls, which
	// needs the driver.
	load("feature:\n  protocol_stats: true\n  full_syscalls: true\n  driver: true\n");
	EXPECT_TRUE(m_manager.enable(HTTP_STATS, false));
	EXPECT_TRUE(m_manager.get_enabled(DRIVER));
}

TEST_F(features, forced_enable_walks_dependencies_breadth_first)
{
	// No file enables the dependencies here, so force alone carries the request down to the
	// driver.
	EXPECT_TRUE(m_manager.enable(HTTP_STATS, true));
	const std::vector<std::string> expected = {
	    "Feature http stats has ensured that protocol stats is enabled",
	    "Feature protocol stats has ensured that full syscalls is enabled",
	    "Feature full syscalls has ensured that driver is enabled",
	};
	// Compared by position, since counting the lines would not reveal a wrong order.
	const std::vector<std::string> lines = lines_with("has ensured that");
	ASSERT_EQ(lines.size(), expected.size());
	for(size_t i = 0; i < expected.size(); ++i)
	{
		EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
	}
	for(feature_name name : {HTTP_STATS, PROTOCOL_STATS, FULL_SYSCALLS, DRIVER})
	{
		EXPECT_TRUE(feature(name).get_enabled() && feature(name).locked()) << name;
	}
}

TEST_F(features, forced_disable_of_the_driver_walks_every_dependent_breadth_first)
{
	// Only features that are on have something to lose, so all are switched on first, directly and
	// without locks.
	for(uint32_t n = 0; n < FEATURE_COUNT; ++n)
	{
		feature(static_cast<feature_name>(n)).set_enabled(true);
	}
	EXPECT_TRUE(m_manager.disable(DRIVER, true));
	const std::vector<std::string> order = {
	    "secure",           "baseliner",         "full syscalls",  "secure audit",
	    "network topology", "network breakdown", "file breakdown", "protocol stats",
	    "http stats",       "mysql stats",       "postgres stats", "mongodb stats"};
	const std::vector<std::string> lines = lines_with("has ensured that");
	// Twelve lines for twelve dependents: a feature reached along two paths must not be reported
	// twice.
	ASSERT_EQ(lines.size(), order.size());
	for(size_t i = 0; i < order.size(); ++i)
	{
		EXPECT_NE(lines[i].find("that " + order[i] + " is disabled"), std::string::npos)
		    << lines[i];
	}
	// Of the 26 features, the driver and its twelve dependents are off, which leaves these
	// thirteen.
	EXPECT_EQ(enabled_of(m_manager),
	          (std::set<int>{PROMETHEUS, STATSD, JMX, APP_CHECKS, CORVELL, COMMAND_LINE_CAPTURE,
	                         MEMDUMP, FULL_MONITOR, K8S_METADATA, DRIFT_KILLER, MONITOR,
	                         LIVE_LOGS, K8S_STATE_BE_PUSH}));
}

TEST_F(features, unforced_disable_stops_at_an_enabled_dependent)
{
	// Of the features that need full syscalls only network breakdown is on, so the unforced
	// request has to name that one.
	feature(FULL_SYSCALLS).set_enabled(true);
	feature(NETWORK_BREAKDOWN).set_enabled(true);
	EXPECT_FALSE(m_manager.disable(FULL_SYSCALLS, false));
	EXPECT_EQ(m_log.count("Feature network breakdown depends on full syscalls but cannot be "
	                      "disabled, as another feature depends on it."),
	          1u);

	// Rebuilds the starting state, because the failed call is not rolled back and may have left
	// locks behind. This time network breakdown is locked on, and a lock stops even a forced
	// disable.
	feature(NETWORK_BREAKDOWN).set_enabled(true);
	feature(NETWORK_BREAKDOWN).set_locked();
	feature(FILE_BREAKDOWN).set_unlocked();
	feature(FULL_SYSCALLS).set_unlocked();
	feature(FULL_SYSCALLS).set_enabled(true);
	EXPECT_FALSE(m_manager.disable(FULL_SYSCALLS, true));
	EXPECT_EQ(
	    m_log.count("Feature network breakdown which depends on full syscalls has been enabled "
	                "either explicitly or as a dependency of a different feature. Fix the "
	                "configuration which is enabling network breakdown."),
	    1u);
}

TEST_F(features, try_switches_change_nothing_when_the_dry_run_fails)
{
	// Locked while off, so the dependency can no longer be enabled and the dry run for http stats
	// fails.
	feature(PROTOCOL_STATS).set_locked();
	EXPECT_FALSE(m_manager.try_enable(HTTP_STATS));
	EXPECT_FALSE(feature(HTTP_STATS).get_enabled());
	EXPECT_FALSE(feature(HTTP_STATS).locked());

	feature(FULL_SYSCALLS).set_enabled(true);
	feature(FILE_BREAKDOWN).set_enabled(true);
	// The mirror case: a dependent that is locked on keeps full syscalls from being disabled.
	feature(FILE_BREAKDOWN).set_locked();
	EXPECT_FALSE(m_manager.try_disable(FULL_SYSCALLS));
	EXPECT_TRUE(feature(FULL_SYSCALLS).get_enabled());
	EXPECT_FALSE(feature(FULL_SYSCALLS).locked());
	// Neither dry run may log that it ensured something, since nothing was switched.
	EXPECT_EQ(m_log.count("has ensured"), 0u);

	// With the dependent unlocked and off, nothing stands in the way any more, and the same call
	// goes through.
	feature(FILE_BREAKDOWN).set_unlocked();
	feature(FILE_BREAKDOWN).set_enabled(false);
	EXPECT_TRUE(m_manager.try_disable(FULL_SYSCALLS));
	EXPECT_TRUE(feature(FULL_SYSCALLS).locked());
	// File breakdown was off already; disabling full syscalls still locks it, so that it cannot be
	// enabled later without its dependency.
	EXPECT_TRUE(feature(FILE_BREAKDOWN).locked()) << "the real disable ran after the dry run";
}

// Unlike disable(), this call does not walk the dependents: one that is enabled makes it refuse,
// and nothing is switched.
TEST_F(features, deprecated_disable_refuses_while_an_enabled_feature_needs_it)
{
	feature(DRIVER).set_enabled(true);
	feature(FULL_SYSCALLS).set_enabled(true);
	EXPECT_FALSE(m_manager.deprecated_disable(DRIVER));
	EXPECT_TRUE(feature(DRIVER).get_enabled());
	EXPECT_EQ(m_log.count("Failed to disable feature driver as full syscalls depends on it"),
	          1u);

	feature(FULL_SYSCALLS).set_enabled(false);
	// disable() would answer false for a feature locked on. This call ignores the lock, switches
	// the feature off and leaves the lock in place.
	feature(DRIVER).set_locked();
	EXPECT_TRUE(m_manager.deprecated_disable(DRIVER));
	EXPECT_FALSE(feature(DRIVER).get_enabled());
	EXPECT_TRUE(feature(DRIVER).locked()) << "the lock is left as it was";
}

TEST_F(features, every_mode_without_a_file_enables_its_default_set)
{
	struct case_t
	{
		fm::agent_mode mode;
		std::set<int> enabled;
		unsigned int url_table_size;
	};
	// Mode none takes every setting at its default, so its set is exactly the features whose
	// default_value is true in the table of the last test. The other modes bring lists of their
	// own; troubleshooting, for instance, differs from none only by lacking 24, live logs.
	const case_t cases[] = {
	    {fm::AGENT_MODE_NONE,
	     {1, 2, 3, 4, 5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 23, 24},
	     1024},
	    {fm::AGENT_MODE_MONITOR, {1, 2, 3, 4, 5, 11, 12, 14, 15, 19, 23}, 0},
	    {fm::AGENT_MODE_MONITOR_LIGHT, {19, 23}, 0},
	    {fm::AGENT_MODE_TROUBLESHOOTING_LIGHT, {1, 2, 3, 4, 5, 11, 19, 23}, 0},
	    {fm::AGENT_MODE_TROUBLESHOOTING,
	     {1, 2, 3, 4, 5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 23},
	     1024},
	    {fm::AGENT_MODE_ESSENTIALS, {4, 5, 11, 19}, 1024},
	    {fm::AGENT_MODE_BANTAM, {5, 6, 9, 11}, 1024},
	    {fm::AGENT_MODE_TANDEM, {5, 6, 11}, 1024},
	    {fm::AGENT_MODE_PROMETHEUS_ONLY, {0, 1, 2, 3, 4, 19, 23}, 1024},
	    {fm::AGENT_MODE_SECURE_LIGHT, {5, 6, 11}, 1024},
	};
	for(const case_t &c : cases)
	{
		// A fresh configuration and a new manager per row keep the locks and imposed settings of
		// one mode out of the next.
		load("");
		feature_manager manager;
		feature_set set(manager);
		EXPECT_TRUE(manager.initialize(fm::AGENT_VARIANT_CLASSIC, c.mode)) << c.mode;
		EXPECT_EQ(manager.get_mode(), c.mode);
		EXPECT_EQ(enabled_of(manager), c.enabled) << c.mode;
		EXPECT_EQ(value_of<unsigned int>("http.url_table_size"), c.url_table_size)
		    << c.mode;
	}
}

TEST_F(features, configured_passes_in_monitor_mode)
{
	struct case_t
	{
		const char *yaml;
		bool result;
		std::set<int> enabled; // checked when the result is true
	};
	// Read these against monitor mode without a file, which enables 1, 2, 3, 4, 5, 11, 12, 14, 15,
	// 19 and 23. The first row loses 15, forcing full syscalls off loses 11, 12, 14 and 15, the
	// weak file breakdown adds 13, and the baseliner adds 8.
	const case_t cases[] = {
	    // Nothing depends on http stats: the configured pass switches it off.
	    {"feature:\n  http_stats: false\n", true, {1, 2, 3, 4, 5, 11, 12, 14, 19, 23}},
	    // 12 and 14 are on tentatively and need 11, but no file switches them off.
	    {"feature:\n  full_syscalls: false\n", false, {}},
	    {"feature:\n  full_syscalls: false\n  full_syscalls_opt:\n    force: true\n",
	     true,
	     {1, 2, 3, 4, 5, 19, 23}},
	    // A weak setting applies when its dependencies allow it...
	    {"feature:\n  file_breakdown: true\n  file_breakdown_opt:\n    weak: true\n",
	     true,
	     {1, 2, 3, 4, 5, 11, 12, 13, 14, 15, 19, 23}},
	    // ...and is skipped silently when they do not.
	    {"feature:\n  file_breakdown: true\n  file_breakdown_opt:\n    weak: true\n"
	     "  full_syscalls: false\n  full_syscalls_opt:\n    force: true\n",
	     true,
	     {1, 2, 3, 4, 5, 19, 23}},
	    {"pelvobaseline:\n  enabled: true\n", true, {1, 2, 3, 4, 5, 8, 11, 12, 14, 15, 19, 23}},
	};
	for(const case_t &c : cases)
	{
		load(c.yaml);
		feature_manager manager;
		feature_set set(manager);
		EXPECT_EQ(manager.initialize(fm::AGENT_VARIANT_CLASSIC, fm::AGENT_MODE_MONITOR),
		          c.result)
		    << c.yaml;
		// After a failed initialization the flags are left wherever the passes stopped, so nothing
		// is claimed about them.
		if(c.result)
		{
			EXPECT_EQ(enabled_of(manager), c.enabled) << c.yaml;
		}
	}
}

TEST_F(features, force_wins_over_weak)
{
	load("feature:\n  file_breakdown: true\n  file_breakdown_opt:\n    weak: true\n    force: "
	     "true\n");
	// Monitor light by itself enables only 19 and 23, so a driver that is on at the end can only
	// come from the forced setting.
	EXPECT_TRUE(m_manager.initialize(fm::AGENT_VARIANT_CLASSIC, fm::AGENT_MODE_MONITOR_LIGHT));
	EXPECT_EQ(m_log.count("Enabling file breakdown and all necessary dependencies"), 1u);
	EXPECT_EQ(m_log.count("Conditionally enabling file breakdown"), 0u);
	EXPECT_TRUE(m_manager.get_enabled(FILE_BREAKDOWN));
	EXPECT_TRUE(m_manager.get_enabled(DRIVER)) << "forced dependencies";
}

TEST_F(features, mode_zero_follows_each_setting_without_verifying)
{
	// Full syscalls needs the driver and stays on by its own default. In mode none that
	// contradiction is accepted, and the features remain unlocked.
	load("feature:\n  driver: false\n");
	EXPECT_TRUE(m_manager.initialize(fm::AGENT_VARIANT_CLASSIC, fm::AGENT_MODE_NONE));
	EXPECT_FALSE(m_manager.get_enabled(DRIVER));
	EXPECT_TRUE(m_manager.get_enabled(FULL_SYSCALLS));
	EXPECT_FALSE(feature(FULL_SYSCALLS).locked());
}

TEST_F(features, imposed_settings_yield_to_a_file_and_mark_custom_configuration)
{
	struct case_t
	{
		fm::agent_mode mode;
		const char *yaml;
		bool custom;
		const char *line;
	};
	const char *refused =
	    "Unable to enforce config trovi.thread_timeout_s as it is explicitly "
	    "overridden in the configuration. Custom-configuration will be indicated.";
	// Bantam mode imposes a thread timeout of 300. A file's 200 conflicts with it, is kept, and
	// marks the configuration as custom; a file's 300 does not conflict. Tandem mode does not
	// impose this setting, so there 200 is no deviation.
	const case_t cases[] = {
	    {fm::AGENT_MODE_BANTAM, "trovi:\n  thread_timeout_s: 200\n", true, refused},
	    {fm::AGENT_MODE_BANTAM, "", false,
	     "Config trovi.thread_timeout_s updated by feature manager"},
	    // Equal to the mode's value: enforced even though a file set it.
	    {fm::AGENT_MODE_BANTAM, "trovi:\n  thread_timeout_s: 300\n", false,
	     "Config trovi.thread_timeout_s updated by feature manager"},
	    {fm::AGENT_MODE_TANDEM, "trovi:\n  thread_timeout_s: 200\n", false, nullptr},
	};
	for(const case_t &c : cases)
	{
		load(c.yaml);
		// Cleared for each row, because two rows expect the same line exactly once.
		m_log.clear();
		feature_manager manager;
		feature_set set(manager);
		ASSERT_TRUE(manager.initialize(fm::AGENT_VARIANT_BANTAM, c.mode));
		tavrixproto::feature_status status;
		manager.to_protobuf(status);
		EXPECT_EQ(status.custom_config(), c.custom) << c.yaml;
		if(c.line != nullptr)
		{
			EXPECT_EQ(m_log.count(c.line), 1u) << c.yaml;
		}
		if(c.mode == fm::AGENT_MODE_BANTAM)
		{
			// The file's value survives a refusal. The settings checked after it are expected in
			// every bantam row, so one refused setting does not keep the others from being
			// imposed.
			EXPECT_EQ(value_of<unsigned int>("trovi.thread_timeout_s"),
			          c.custom ? 200u : 300u);
			EXPECT_EQ(value_of<std::chrono::microseconds>("trovi_event_source.delay_us")
			              .count(),
			          250000);
			EXPECT_EQ(value_of<unsigned int>("max_thread_table_size"), 20000u);
			EXPECT_FALSE(value_of<bool>("security.k8s_audit_server_enabled"));
			EXPECT_TRUE(value_of<bool>("security.actions_enabled"));
		}
	}
}

TEST_F(features, the_ten_second_flush_is_a_setting_of_the_manager_that_modes_impose)
{
	ASSERT_NE(nullptr,
	          configuration_manager::instance()->get_configuration_unit("10s_flush_enable"));
	// Off beforehand, so the true read after initialization must come from the mode.
	EXPECT_FALSE(value_of<bool>("10s_flush_enable"));
	feature_manager manager;
	feature_set set(manager);
	ASSERT_TRUE(manager.initialize(fm::AGENT_VARIANT_CLASSIC, fm::AGENT_MODE_ESSENTIALS));
	EXPECT_TRUE(value_of<bool>("10s_flush_enable"));
	EXPECT_EQ(m_log.count("Config 10s_flush_enable updated by feature manager"), 1u);
	tavrixproto::feature_status status;
	manager.to_protobuf(status);
	EXPECT_FALSE(status.custom_config());
	// Puts the imposed value back to the false this test requires at its start, as the setting is
	// shared by the process.
	configuration_manager::instance()->get_mutable_config<bool>("10s_flush_enable")->set(false);
}

TEST_F(features, custom_configuration_is_never_cleared)
{
	// The 200 conflicts with bantam's 300 and marks the manager as custom.
	load("trovi:\n  thread_timeout_s: 200\n");
	ASSERT_TRUE(m_manager.initialize(fm::AGENT_VARIANT_CLASSIC, fm::AGENT_MODE_BANTAM));
	load("");
	// Nothing conflicts in this second initialization, yet the mark from the first one stays for
	// the manager's lifetime.
	ASSERT_TRUE(m_manager.initialize(fm::AGENT_VARIANT_CLASSIC, fm::AGENT_MODE_TANDEM));
	tavrixproto::feature_status status;
	m_manager.to_protobuf(status);
	EXPECT_TRUE(status.custom_config());
}

TEST(config_placeholder, enforce_refuses_missing_and_mistyped_settings)
{
	load("http:\n  url_table_size: 7\n");
	struct case_t
	{
		const config_placeholder *placeholder;
		const char *key;
		bool result;
	};
	const config_placeholder_impl<unsigned int> zero(0);
	const config_placeholder_impl<unsigned int> seven(7);
	const config_placeholder_impl<bool> yes(true);
	const config_placeholder_impl<unsigned int> big(200000);
	// In order: a value differing from the file's 7 is refused, an equal one is accepted, a bool
	// does not fit an unsigned setting, an unknown key is refused, and a setting no file mentions
	// takes the new value.
	const case_t cases[] = {
	    {&zero, "http.url_table_size", false},
	    {&seven, "http.url_table_size", true},
	    {&yes, "http.url_table_size", false},
	    {&zero, "no.such.setting", false},
	    {&big, "procfs_scanner.cpu_scan_interval_ms", true},
	};
	for(const case_t &c : cases)
	{
		EXPECT_EQ(c.placeholder->enforce(c.key), c.result) << c.key;
	}
	EXPECT_EQ(value_of<unsigned int>("http.url_table_size"), 7u);
	EXPECT_EQ(value_of<unsigned int>("procfs_scanner.cpu_scan_interval_ms"), 200000u);
	// Enforcing changes the value without marking it as set by a file, so an imposed value is not
	// mistaken for a user's choice.
	EXPECT_FALSE(configuration_manager::instance()
	                 ->get_config<unsigned int>("procfs_scanner.cpu_scan_interval_ms")
	                 ->is_set_in_config());
	// There is no fixture here to put the configuration back.
	load("");
}

TEST_F(features, secure_audit_switches_command_line_capture_off)
{
	load("secure_audit_streams:\n  enabled: true\ncommandlines_capture:\n  enabled: true\n"
	     "full_monitor:\n  enabled: true\n");
	// The file asks for both features, and tandem mode enables neither by itself. Command line
	// capture gives way when it finds secure audit enabled.
	EXPECT_TRUE(m_manager.initialize(fm::AGENT_VARIANT_CLASSIC, fm::AGENT_MODE_TANDEM));
	EXPECT_TRUE(m_manager.get_enabled(SECURE_AUDIT));
	EXPECT_FALSE(m_manager.get_enabled(COMMAND_LINE_CAPTURE));
}

TEST(feature_initialization, refused_self_disable_fails_initialization)
{
	tvx_test::log_capture log;
	load("secure_audit_streams:\n  enabled: true\ncommandlines_capture:\n  enabled: true\n"
	     "full_monitor:\n  enabled: true\nk8s_metadata:\n  enabled: true\n");
	feature_manager manager;
	// Makes k8s metadata, which the file enables, depend on command line capture. When the latter
	// tries to switch itself off because of secure audit, the dependent blocks it and the whole
	// initialization fails.
	feature_set set(manager, {COMMAND_LINE_CAPTURE});
	EXPECT_FALSE(manager.initialize(fm::AGENT_VARIANT_CLASSIC, fm::AGENT_MODE_TANDEM));
	EXPECT_EQ(log.count("Initialization failed for feature command line capture"), 1u);
	EXPECT_EQ(
	    log.count(
	        "Failed to disable feature command line capture as k8s metadata depends on it"),
	    1u);
	load("");
}

TEST(feature_initialization, unregistered_features_are_off_and_refused)
{
	tvx_test::log_capture log;
	load("");
	feature_manager manager;
	feature_base driver(DRIVER, nullptr, {}, manager);
	feature_base syscalls(FULL_SYSCALLS, nullptr, {DRIVER}, manager);
	// Depends on monitor stats, which is deliberately left unregistered.
	feature_base breakdown(NETWORK_BREAKDOWN, nullptr, {FULL_SYSCALLS, MONITOR}, manager);

	EXPECT_FALSE(manager.get_enabled(MONITOR));
	EXPECT_EQ(manager.get_feature(MONITOR), nullptr);
	// Every switching call answers false for an unregistered feature, and force makes no
	// difference.
	EXPECT_FALSE(manager.enable(MONITOR, true));
	EXPECT_FALSE(manager.disable(MONITOR, true));
	EXPECT_FALSE(manager.try_enable(MONITOR));
	EXPECT_FALSE(manager.deprecated_disable(MONITOR));
	EXPECT_FALSE(manager.enable(NETWORK_BREAKDOWN, true)) << "a dependency is not registered";
	EXPECT_TRUE(log.contains(
	    "Dependency monitor stats of feature network breakdown is not registered"));

	// Mode sets and mode 0 name unregistered features: they stay off, nothing crashes.
	EXPECT_FALSE(manager.initialize(fm::AGENT_VARIANT_CLASSIC, fm::AGENT_MODE_MONITOR));
	EXPECT_TRUE(
	    log.contains("Dependency validation for feature network breakdown failed. Requires "
	                 "monitor stats to be enabled"));
	// Mode none does not verify dependencies, so the same manager now succeeds and network
	// breakdown is on without monitor stats.
	EXPECT_TRUE(manager.initialize(fm::AGENT_VARIANT_CLASSIC, fm::AGENT_MODE_NONE));
	EXPECT_TRUE(manager.get_enabled(NETWORK_BREAKDOWN));
	EXPECT_FALSE(manager.get_enabled(MONITOR));
}

TEST(feature_initialization, variant_or_mode_outside_the_tables_is_refused)
{
	tvx_test::log_capture log;
	feature_manager manager;
	EXPECT_FALSE(manager.initialize(static_cast<fm::agent_variant>(3), fm::AGENT_MODE_MONITOR));
	EXPECT_FALSE(
	    manager.initialize(fm::AGENT_VARIANT_CLASSIC, static_cast<fm::agent_mode>(10)));
	// The first call passed a valid mode together with a bad variant. The mode still reads as
	// none, so the arguments are checked before anything is stored.
	EXPECT_EQ(manager.get_mode(), fm::AGENT_MODE_NONE);
}

TEST(feature_registration, first_registration_of_a_number_stays)
{
	tvx_test::log_capture log;
	feature_manager manager;
	feature_base first(MEMDUMP, nullptr, {}, manager);
	feature_base second(MEMDUMP, nullptr, {}, manager);
	// The features are numbered 0 to 25, so 26 is the first number out of range; it is not stored,
	// and looking it up gives null.
	feature_base outside(static_cast<feature_name>(26), nullptr, {}, manager);
	EXPECT_EQ(manager.get_feature(MEMDUMP), &first);
	EXPECT_EQ(log.count("Feature 9 already exists, skipping"), 1u);
	EXPECT_EQ(manager.get_feature(static_cast<feature_name>(26)), nullptr);
}

TEST(feature_mode_setting, mode_is_chosen_by_its_exact_name)
{
	tvx_test::log_capture log;
	struct case_t
	{
		const char *yaml;
		fm::agent_mode mode;
	};
	// An empty configuration falls back to the default, "monitor". A name that matches none
	// exactly, even if only its case differs, gives mode none instead of that default.
	const case_t cases[] = {
	    {"", fm::AGENT_MODE_MONITOR},
	    {"feature:\n  mode: tandem\n", fm::AGENT_MODE_TANDEM},
	    {"feature:\n  mode: secure_light\n", fm::AGENT_MODE_SECURE_LIGHT},
	    {"feature:\n  mode: Tandem\n", fm::AGENT_MODE_NONE},
	    {"feature:\n  mode: no_such_mode\n", fm::AGENT_MODE_NONE},
	};
	for(const case_t &c : cases)
	{
		load(c.yaml);
		feature_manager manager;
		feature_set set(manager);
		// Without a mode argument the mode comes from feature.mode. The variant does not choose
		// it: the first row ends in monitor mode under the tandem variant.
		manager.initialize(fm::AGENT_VARIANT_TANDEM);
		EXPECT_EQ(manager.get_mode(), c.mode) << c.yaml;
	}
	load("");
}

TEST_F(features, status_record_carries_variant_mode_and_every_flag)
{
	ASSERT_TRUE(m_manager.initialize(fm::AGENT_VARIANT_BANTAM, fm::AGENT_MODE_PROMETHEUS_ONLY));
	tavrixproto::feature_status status;
	m_manager.to_protobuf(status);
	EXPECT_EQ(status.variant(), tavrixproto::variant_bantam);
	EXPECT_EQ(status.mode(), tavrixproto::mode_prometheus_only);
	EXPECT_TRUE(status.has_custom_config());
	EXPECT_TRUE(status.prometheus_enabled());
	EXPECT_TRUE(status.monitor_enabled());
	// The has_ checks separate a flag written as false from one never written; both would read as
	// false.
	EXPECT_TRUE(status.has_driver_enabled());
	EXPECT_FALSE(status.driver_enabled());
	EXPECT_TRUE(status.has_k8s_state_be_push_enabled());
	EXPECT_FALSE(status.commandline_capture_enabled());
}

TEST(feature_manager_lifetime, local_manager_returns_the_url_table_size_to_neutral)
{
	load("http:\n  url_table_size: 5\n");
	{
		// Built and destroyed without initializing. The destructor alone replaces the file's 5
		// with 1024 and drops the mark that a file had set it.
		feature_manager manager;
	}
	const type_config<unsigned int> *unit =
	    configuration_manager::instance()->get_config<unsigned int>("http.url_table_size");
	EXPECT_EQ(unit->get_value(), 1024u);
	EXPECT_FALSE(unit->is_set_in_config());
	load("");
}

TEST(process_wide_feature_manager, declares_its_own_features_and_runs_monitor_mode_by_default)
{
	tvx_test::log_capture log;
	load("");
	feature_manager &manager = feature_manager::instance();
	EXPECT_EQ(&manager, &feature_manager::instance());
	for(uint32_t n = 0; n < FEATURE_COUNT; ++n)
	{
		const feature_base *feature = manager.get_feature(static_cast<feature_name>(n));
		// ASSERT, because the next line dereferences the pointer.
		ASSERT_NE(feature, nullptr) << n;
		EXPECT_EQ(feature->get_dependencies(), feature_stand_ins::DEPENDENCIES[n]) << n;
	}
	EXPECT_NE(dynamic_cast<const commandline_capture_feature_class *>(
	              manager.get_feature(COMMAND_LINE_CAPTURE)),
	          nullptr);
	ASSERT_TRUE(manager.initialize(fm::AGENT_VARIANT_CLASSIC));
	EXPECT_EQ(manager.get_mode(), fm::AGENT_MODE_MONITOR);
	EXPECT_EQ(enabled_of(manager), (std::set<int>{1, 2, 3, 4, 5, 11, 12, 14, 15, 19, 23}));
	EXPECT_EQ(value_of<unsigned int>("http.url_table_size"), 0u);
	EXPECT_TRUE(log.contains("Initializing Agent in classic variant and monitor mode"));
	EXPECT_TRUE(log.contains("Feature manager initialization completed"));
	EXPECT_TRUE(log.contains("\thttp stats: Enabled"));

	tavrixproto::feature_status status;
	manager.to_protobuf(status);
	// Flags that are off must be written too. Live logs is on by its default setting, but monitor
	// mode leaves it out.
	for(auto [has, value, expected] :
	    {std::make_tuple(status.has_statsd_enabled(), status.statsd_enabled(), true),
	     std::make_tuple(status.has_secure_enabled(), status.secure_enabled(), false),
	     std::make_tuple(status.has_live_logs_enabled(), status.live_logs_enabled(), false)})
	{
		EXPECT_TRUE(has);
		EXPECT_EQ(value, expected);
	}
	// Only the configuration is put back; nothing here resets the features of the shared manager.
	load("");
}

TEST(feature_settings, every_feature_reads_its_key_with_force_and_weak_options_beside_it)
{
	load("");
	struct case_t
	{
		feature_name name;
		const char *key;
		bool default_value;
		const char *display;
	};
	const case_t cases[] = {
	    {PROMETHEUS, "prometheus.enabled", false, "prometheus"},
	    {STATSD, "statsd.enabled", true, "statsd"},
	    {JMX, "jmx.enabled", true, "jmx"},
	    {APP_CHECKS, "app_checks_enabled", true, "app checks"},
	    {CORVELL, "corvell_enabled", true, "corvell"},
	    {DRIVER, "feature.driver", true, "driver"},
	    {SECURE, "security.enabled", false, "secure"},
	    {COMMAND_LINE_CAPTURE, "commandlines_capture.enabled", false, "command line capture"},
	    {BASELINER, "pelvobaseline.enabled", false, "baseliner"},
	    {MEMDUMP, "memdump.enabled", false, "memdump"},
	    {SECURE_AUDIT, "secure_audit_streams.enabled", false, "secure audit"},
	    {FULL_SYSCALLS, "feature.full_syscalls", true, "full syscalls"},
	    {NETWORK_BREAKDOWN, "feature.network_breakdown", true, "network breakdown"},
	    {FILE_BREAKDOWN, "feature.file_breakdown", true, "file breakdown"},
	    {PROTOCOL_STATS, "feature.protocol_stats", true, "protocol stats"},
	    {HTTP_STATS, "feature.http_stats", true, "http stats"},
	    {MYSQL_STATS, "feature.mysql_stats", true, "mysql stats"},
	    {POSTGRES_STATS, "feature.postgres_stats", true, "postgres stats"},
	    {MONGODB_STATS, "feature.mongodb_stats", true, "mongodb stats"},
	    {FULL_MONITOR, "full_monitor.enabled", true, "full monitor"},
	    {NETWORK_TOPOLOGY, "network_topology.enabled", false, "network topology"},
	    {K8S_METADATA, "k8s_metadata.enabled", false, "k8s metadata"},
	    {DRIFT_KILLER, "drift_killer.enabled", false, "drift killer"},
	    {MONITOR, "feature.monitor", true, "monitor stats"},
	    {LIVE_LOGS, "live_logs.enabled", true, "live logs"},
	    {K8S_STATE_BE_PUSH, "k8s_state_be_push.enabled", false, "k8s state be push"},
	};
	// A feature added without a row here fails at this point instead of going unchecked.
	ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), static_cast<size_t>(FEATURE_COUNT));
	const configuration_manager *registry = configuration_manager::instance();
	for(const case_t &c : cases)
	{
		EXPECT_STREQ(fm::display_name(c.name), c.display);
		const std::string key = c.key;
		const type_config<bool> *enabled = registry->get_config<bool>(key);
		ASSERT_NE(enabled, nullptr) << key;
		EXPECT_EQ(enabled->get_default(), c.default_value) << key;
		// The suffix goes onto the whole key, so "statsd.enabled" has its force option at
		// "statsd.enabled_opt.force". Both options must exist for every feature and default to
		// off.
		for(const char *option : {"_opt.force", "_opt.weak"})
		{
			const type_config<bool> *unit = registry->get_config<bool>(key + option);
			ASSERT_NE(unit, nullptr) << key << option;
			EXPECT_FALSE(unit->get_default());
		}
	}
	// FEATURE_COUNT is one past the last feature and must give a fixed text rather than read
	// beyond the names.
	EXPECT_STREQ(fm::display_name(static_cast<feature_name>(FEATURE_COUNT)), "unknown");
	EXPECT_EQ(registry->get_config<std::string>("feature.mode")->get_default(), "monitor");
}
