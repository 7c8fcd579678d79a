/*
 * Checks the analyzer's registered settings: defaults, types, descriptions, hidden flags, limits
 * and an alternate key. The tests look settings up in the process-wide configuration manager and
 * feed them small YAML texts through init(). Since those units are shared, whatever a test loads
 * must be undone before the next one runs, which settings_file does when it goes out of scope.
 */
#include "config/configuration_manager.h"
#include "config/type_config.h"
#include "config/yaml_configuration.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Returns the manager's own unit, not a copy, so an init() on it changes what every later lookup
// of that key sees.
configuration_unit &unit(const std::string &key)
{
	configuration_unit *found =
	    configuration_manager::instance()->get_mutable_configuration_unit(key);
	EXPECT_NE(found, nullptr) << key;
	return *found;
}

template <typename T> T value(const std::string &key)
{
	// The looked-up pointer is used at once, so the key must exist and T must be the type it was
	// registered with, signedness included.
	return configuration_manager::instance()->get_mutable_config<T>(key)->get_value();
}

/** Reads yaml into the unit of key and reads an empty file afterwards. */
class settings_file
{
public:
	settings_file(const std::string &key, const std::string &yaml) : m_key(key)
	{
		unit(key).init(yaml_configuration(yaml));
	}
	// An empty mapping names no key, so init() falls back to the default. Doing it in the
	// destructor covers a test that returns early from a failed assertion.
	~settings_file() { unit(m_key).init(yaml_configuration(std::string("{}\n"))); }

private:
	std::string m_key;
};

TEST(analyzer_settings, defaults_without_a_file)
{
	EXPECT_EQ(value<uint64_t>("flush_interval"), 1000000000u);
	EXPECT_TRUE(value<bool>("autodrop.enabled"));
	EXPECT_EQ(value<uint32_t>("autodrop.upper_threshold"), 5u);
	EXPECT_EQ(value<uint32_t>("autodrop.lower_threshold"), 3u);
	EXPECT_EQ(value<uint32_t>("autodrop.seconds_before_action"), 5u);
	EXPECT_EQ(value<uint32_t>("subsampling.ratio"), 0u);
	// The units differ between settings: this is 600 s in milliseconds, while the report interval
	// below is 900 s in nanoseconds.
	EXPECT_EQ(value<uint64_t>("flush_tracers.cooldown_ms"), 600000u);
	EXPECT_EQ(value<uint64_t>("pelvobaseline.report_interval"), 900000000000u);
	EXPECT_EQ(value<uint32_t>("pelvobaseline.max_sampling_ratio"), 4u);
	// This is 0.1 stored as a float and widened to double. A plain 0.1 is a different double and
	// would fail the exact comparison.
	EXPECT_EQ(value<double>("pelvobaseline.max_drops_buffer_rate_percentage"),
	          0.10000000149011612);
	EXPECT_EQ(value<uint32_t>("top_files.per_host"), 10u);
	EXPECT_TRUE(value<bool>("container_start_count.enable"));
}

TEST(analyzer_settings, every_device_list_has_its_setting)
{
	for(const char *key : {"top_file_devices.per_program", "top_file_devices.per_container",
	                       "top_file_devices.per_host"})
	{
		EXPECT_EQ(value<uint32_t>(key), 0u) << key;
	}
	EXPECT_EQ(unit("top_file_devices.per_program").get_description(),
	          "Number of file devices to report per program");
	settings_file file("top_file_devices.per_program", "top_file_devices:\n  per_program: 4\n");
	EXPECT_EQ(value<uint32_t>("top_file_devices.per_program"), 4u);
}

TEST(analyzer_settings, hidden_flags_and_descriptions)
{
	struct expected
	{
		const char *key;
		bool hidden;
		const char *description;
	};
	for(const expected &c : {
	        expected{"flush_interval", true,
	                 "Change the interval afterwhich trovi will send a flush event. Not "
	                 "guaranteed to work."},
	        expected{"connection.pruning_interval_ns", true,
	                 "The interval between removing stale connections"},
	        expected{"connection.timeout_ns", false,
	                 "Time after which a connection is considered stale"},
	        expected{"grivet.install_dir", false, "default install directory for grivets"},
	        expected{"blacklisted_ports", false, "list of ports that we do not report on"},
	        expected{"top_processes_in_sample", false, "Top processes to keep in each sample"},
	        expected{"top_processes_per_container", false,
	                 "Number of processes per container to report"},
	    })
	{
		EXPECT_EQ(unit(c.key).hidden(), c.hidden) << c.key;
		EXPECT_EQ(unit(c.key).get_description(), c.description) << c.key;
	}
	EXPECT_EQ(value<uint64_t>("connection.pruning_interval_ns"), 30000000000u);
}

TEST(analyzer_settings, program_counts_are_signed)
{
	for(const char *key : {"top_processes_in_sample", "top_processes_per_container"})
	{
		// The lookup with int32_t is itself the check: it must find the setting under the signed
		// type.
		ASSERT_NE(configuration_manager::instance()->get_mutable_config<int32_t>(key),
		          nullptr)
		    << key;
	}
	EXPECT_EQ(value<int32_t>("top_processes_in_sample"), 30);
	EXPECT_EQ(value<int32_t>("top_processes_per_container"), 1);
	// A negative count has to come through unchanged; read as unsigned, -2 would turn into
	// 4294967294.
	settings_file file("top_processes_in_sample", "top_processes_in_sample: -2\n");
	EXPECT_EQ(value<int32_t>("top_processes_in_sample"), -2);
}

TEST(analyzer_settings, thresholds_above_100_read_as_100)
{
	// A threshold is a percentage, so 250 is cut to 100 and not rejected.
	settings_file file("autodrop.upper_threshold", "autodrop:\n  upper_threshold: 250\n");
	EXPECT_EQ(value<uint32_t>("autodrop.upper_threshold"), 100u);
}

TEST(analyzer_settings, the_drops_rate_reads_its_alternate_key_but_not_both)
{
	const std::string key = "pelvobaseline.max_drops_buffer_rate_percentage";
	{
		// The section is spelled pelvobasline, without the second "e". That spelling is the
		// alternate key under test, so don't correct it.
		settings_file file(key, "pelvobasline:\n  max_drops_buffer_rate_percentage: 0.5\n");
		EXPECT_EQ(value<double>(key), 0.5);
	}
	// Giving both spellings is an error, whatever their values. init() is called directly because
	// a settings_file whose constructor throws never runs its destructor, and nothing would
	// restore the unit; the last line does so by hand.
	EXPECT_ANY_THROW(unit(key).init(yaml_configuration(
	    std::string("pelvobasline:\n  max_drops_buffer_rate_percentage: 0.5\n"
	                "pelvobaseline:\n  max_drops_buffer_rate_percentage: 0.2\n"))));
	unit(key).init(yaml_configuration(std::string("{}\n")));
}
} // namespace
