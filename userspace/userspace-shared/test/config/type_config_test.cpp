/*
 * Checks how a typed configuration unit gets its value from its default, YAML documents, plain
 * text, JSON or a direct set, and how it writes that value back as text. A typical test builds a
 * unit, passes init a yaml_configuration made from an inline text or from scratch files, then
 * compares the value, the set-in-config flag and the errors left in the configuration. Several
 * tables run one unit through all their rows, so they also prove that init starts again from the
 * default and not from the row before. Units show up in a process-wide manager under their dotted
 * key while they live.
 */
#include "config/configuration_manager.h"
#include "config/type_config.h"
#include "config/yaml_configuration.h"
#include "config/yaml_configuration_exception.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include "temp_yaml_files.h"

#include <cmath>

TEST(type_config, dotted_key_stops_at_first_empty_level)
{
	struct case_t
	{
		const char *key;
		const char *subkey;
		const char *subsubkey;
		const char *dotted;
	};
	const case_t cases[] = {
	    {"tc_a", "", "", "tc_a"},
	    {"tc_b", "", "ignored", "tc_b"},
	    {"tc_c", "s", "", "tc_c.s"},
	    {"tc_d", "s", "t", "tc_d.s.t"},
	};
	for(const case_t &c : cases)
	{
		// The unit lives for one pass of the loop, so its key is registered for the checks below
		// and gone before the next row.
		type_config<int> unit(1, "d", c.key, c.subkey, c.subsubkey);
		EXPECT_EQ(unit.get_key_string(), c.dotted);
		// The key record must build the same text as the unit: for tc_b the empty subkey cuts off
		// "ignored" as well.
		EXPECT_EQ(
		    (configuration_unit::config_key{c.key, c.subkey, c.subsubkey}.to_string()),
		    c.dotted);
		EXPECT_TRUE(configuration_manager::instance()->is_registered(c.dotted));
	}
	// The loop's last unit has been destroyed, and its registration went with it.
	EXPECT_FALSE(configuration_manager::instance()->is_registered("tc_d.s.t"));

	// Read under the key alone when the subkey is empty.
	type_config<int> unit(1, "d", "tc_b", "", "ignored");
	// tc_b is a plain scalar here, so a lookup that still used the third level would find nothing
	// and leave the default 1.
	unit.init(yaml_configuration(std::string("tc_b: 9\n")));
	EXPECT_EQ(unit.get_value(), 9);
}

TEST(type_config, value_texts)
{
	EXPECT_EQ(type_config<bool>(true, "", "tv_b", "", "").value_to_string(), "true");
	// Doubles are written with six fixed decimals, so 0.1 becomes 0.100000.
	EXPECT_EQ(type_config<double>(0.1, "", "tv_d", "", "").value_to_string(), "0.100000");
	EXPECT_EQ(type_config<long>(-3, "", "tv_l", "", "").value_to_yaml(), "-3");
	EXPECT_EQ((type_config<std::vector<std::string>>({"a", "b"}, "", "tv_v", "", "")
	               .value_to_string()),
	          "[a, b]");
	EXPECT_EQ((type_config<std::vector<std::string>>({}, "", "tv_e", "", "").value_to_string()),
	          "[]");
	// A duration is written as its bare count, without a unit suffix.
	EXPECT_EQ(type_config<std::chrono::microseconds>(std::chrono::microseconds(15), "", "tv_u",
	                                                 "", "")
	              .value_to_string(),
	          "15");
	EXPECT_EQ(type_config<k8s_export_format>(k8s_export_format::generic, "", "tv_k", "", "")
	              .value_to_string(),
	          "generic");
	// The cast yields a value that has no name, which must give a fixed text instead of failing.
	EXPECT_EQ(
	    type_config<k8s_export_format>(static_cast<k8s_export_format>(7), "", "tv_i", "", "")
	        .value_to_string(),
	    "(invalid)");
	EXPECT_EQ(type_config<bool>(true, "", "x", "y", "").to_string(), "x.y: true");
}

TEST(type_config, string_to_value)
{
	type_config<bool> flag(false, "", "ts_b", "", "");
	// Text conversion of a bool ignores case but is narrower than the file reader: "yes" is
	// refused here, while a YAML file may use it. A refusal leaves the old value.
	EXPECT_TRUE(flag.string_to_value("TRUE"));
	EXPECT_TRUE(flag.get_value());
	EXPECT_FALSE(flag.string_to_value("yes"));
	EXPECT_TRUE(flag.get_value());

	type_config<int> number(4, "", "ts_i", "", "");
	// The bound of 5 does not hold back the 12 below, since string_to_value does not clamp.
	number.max(5);
	// Leading blanks are skipped and reading stops at the first character that is no digit, so "
	// 12abc" gives 12. The file reader refuses 12abc.
	EXPECT_TRUE(number.string_to_value(" 12abc"));
	EXPECT_EQ(number.get_value(), 12);
	EXPECT_FALSE(number.string_to_value("abc"));
	EXPECT_EQ(number.get_value(), 12);
	// The flag speaks of configuration files, so a value taken from text does not raise it.
	EXPECT_FALSE(number.is_set_in_config());

	type_config<k8s_export_format> format(k8s_export_format::dedicated, "", "ts_k", "", "");
	EXPECT_TRUE(format.string_to_value("Generic"));
	EXPECT_EQ(format.get_value(), k8s_export_format::generic);
	EXPECT_FALSE(format.string_to_value("other"));

	type_config<std::vector<std::string>> list({"a"}, "", "ts_v", "", "");
	// Lists can be written as text but not read back from it, and the refused call leaves the old
	// list in place.
	EXPECT_FALSE(list.string_to_value("[b]"));
	EXPECT_EQ(list.get_value(), std::vector<std::string>{"a"});

	type_config<std::chrono::seconds> duration(std::chrono::seconds(1), "", "ts_s", "", "");
	EXPECT_TRUE(duration.string_to_value("42"));
	EXPECT_EQ(duration.get_value().count(), 42);

	unsigned int out = 7;
	EXPECT_TRUE(configuration_unit::get_value<unsigned int>("12abc", out));
	EXPECT_EQ(out, 12u);
	// A failed conversion must not touch the output: a bare stream extraction of "abc" would store
	// 0, but the 12 of the call before has to remain.
	EXPECT_FALSE(configuration_unit::get_value<unsigned int>("abc", out));
	EXPECT_EQ(out, 12u);
}

TEST(type_config, init_takes_the_highest_priority_key_record)
{
	// Rows below pick from these by index. The order of the picked documents is their priority,
	// the first being the highest.
	const char *docs[] = {"alt1: 10\n", "ti:\n  p: 20\nalt2: 30\n", "ti:\n  p: 40\n",
	                      "alt2: 50\n", "x: 0\n"};
	type_config<int> unit(1, "d", "ti", "p", "");
	unit.alternate_key("alt1", "", "");
	unit.alternate_key("alt2", "", "");
	EXPECT_EQ(unit.get_key_string(), "ti.p");

	struct case_t
	{
		std::vector<int> docs;
		int expected;
		bool set;
	};
	// The file's position counts before the kind of key: with documents 3, 4 and 2, alt2 in the
	// first file gives 50 although the primary key ti.p holds 40 in the last. The final row must
	// fall back to 1 with the flag cleared, after a row that had set both.
	const case_t cases[] = {
	    // Primary and a second alternate tie in file 1, but file 0 already won.
	    {{0, 1, 2}, 10, true},
	    {{2, 3}, 40, true},
	    {{3, 4, 2}, 50, true},
	    {{4}, 1, false},
	};
	for(const case_t &c : cases)
	{
		temp_yaml_files files;
		std::vector<std::string> paths;
		for(int doc : c.docs)
		{
			// The running count names the files 0.yaml, 1.yaml and so on, so a document never
			// overwrites another of its row.
			paths.push_back(
			    files.write(std::to_string(paths.size()) + ".yaml", docs[doc]));
		}
		unit.init(yaml_configuration(paths));
		EXPECT_EQ(unit.get_value(), c.expected);
		EXPECT_EQ(unit.is_set_in_config(), c.set);
	}
}

TEST(type_config, two_keys_in_one_file_throw)
{
	type_config<int> unit(1, "d", "tt", "p", "");
	unit.alternate_key("tt_alt", "", "");
	// A maximum below both file values shows when the exception comes: had clamping run first, the
	// 2 would have turned into 0.
	unit.max(0);
	yaml_configuration config(std::string("tt:\n  p: 2\ntt_alt: 3\n"));
	try
	{
		unit.init(config);
		FAIL() << "no exception";
	}
	catch(const yaml_configuration_exception &ex)
	{
		EXPECT_STREQ(ex.what(),
		             "tt.p and tt_alt are alternate keys but exist in the same yaml file");
	}
	// What the primary key gave stays, unclamped.
	EXPECT_EQ(unit.get_value(), 2);
	EXPECT_TRUE(unit.is_set_in_config());
}

TEST(type_config, bounds_clamp_at_init_only)
{
	// The default of 20 lies above the maximum of 15 on purpose: init clamps the default too, so a
	// document without the key gives 15 with the flag still false.
	auto unit =
	    type_config_builder<long>(20, "CRI action timeout sec", "tb_cri", "timeout_s", "")
	        .min(1)
	        .max(15)
	        .alternate_key("tb_kill_timeout_s", "", "")
	        .build();
	struct case_t
	{
		const char *doc;
		long expected;
		bool set;
	};
	const case_t cases[] = {
	    {"x: 1\n", 15, false},
	    {"tb_cri:\n  timeout_s: 0\n", 1, true},
	    {"tb_cri:\n  timeout_s: 99\n", 15, true},
	    {"tb_kill_timeout_s: 7\n", 7, true},
	};
	for(const case_t &c : cases)
	{
		SCOPED_TRACE(c.doc);
		unit->init(yaml_configuration(std::string(c.doc)));
		EXPECT_EQ(unit->get_value(), c.expected);
		EXPECT_EQ(unit->is_set_in_config(), c.set);
	}
	// A direct set goes past the bounds, so 100 stays although the maximum is 15.
	unit->set(100);
	EXPECT_EQ(unit->get_value(), 100);

	// NaN compares false with both bounds, so neither one replaces it.
	type_config<double> ratio(NAN, "", "tb_nan", "", "");
	ratio.min(0.0);
	ratio.max(1.0);
	ratio.init(yaml_configuration(std::string("x: 1\n")));
	EXPECT_TRUE(std::isnan(ratio.get_value()));
}

TEST(type_config, refused_values_are_errors_and_the_default_stands)
{
	temp_yaml_files files;
	auto unit = type_config_builder<uint32_t>(1000, "A time-out", "tv_timeout", "", "")
	                .valid_if([](const uint32_t &v) { return v > 0; }, "is not a time-out")
	                .build();
	// The text in first belongs to the file of higher priority, the one in second to the lower
	// file.
	struct case_t
	{
		const char *first;
		const char *second;
		uint32_t expected;
		bool set;
		size_t errors;
	};
	// In the third row the lower file's 0 raises no error, because the 300 above it has already
	// won. In the last row -5 does not fit an unsigned type, which also counts as one error and
	// leaves 1000.
	const case_t cases[] = {
	    {"tv_timeout: 0\n", "x: 1\n", 1000, false, 1},
	    // The refused file value wins over a lower file's, so it is not taken.
	    {"tv_timeout: 0\n", "tv_timeout: 250\n", 1000, false, 1},
	    {"tv_timeout: 300\n", "tv_timeout: 0\n", 300, true, 0},
	    {"tv_timeout: -5\n", "x: 1\n", 1000, false, 1},
	};
	for(const case_t &c : cases)
	{
		SCOPED_TRACE(c.first);
		// Opening an output stream truncates the file, so the same two names can serve again in
		// each row.
		const yaml_configuration config(
		    {files.write("first.yaml", c.first), files.write("second.yaml", c.second)});
		unit->init(config);
		EXPECT_EQ(unit->get_value(), c.expected);
		EXPECT_EQ(unit->is_set_in_config(), c.set);
		ASSERT_EQ(config.errors().size(), c.errors);
		// The full message is compared just for the rows where the predicate refused a 0. The -5
		// row fails in the conversion, before the predicate has a value to judge.
		if(c.errors > 0 && std::string(c.first) == "tv_timeout: 0\n")
		{
			EXPECT_EQ(config.errors()[0],
			          "Config file error at key tv_timeout: 0 is not a time-out");
		}
	}
}

TEST(type_config, frozen_unit_keeps_its_value_and_runs_its_hook)
{
	// The hook holds a reference to this counter, so the counter is declared before the unit and
	// outlives it.
	int hook_runs = 0;
	auto unit = type_config_builder<bool>(false, "", "tf_frozen", "", "")
	                .hidden()
	                .freeze()
	                .post_init([&hook_runs](type_config<bool> &) { ++hook_runs; })
	                .build();
	unit->init(yaml_configuration(std::string("tf_frozen: true\n")));
	// Freezing blocks the file value but not the hook, which runs on this explicit call.
	unit->post_init();
	EXPECT_FALSE(unit->get_value());
	EXPECT_FALSE(unit->is_set_in_config());
	EXPECT_EQ(hook_runs, 1);
	EXPECT_TRUE(unit->hidden());
}

TEST(type_config, configured_value_is_what_init_gave)
{
	type_config<long> unit(3, "", "tcv_unit", "", "");
	unit.max(10);
	// Before the first init the configured value is the default.
	EXPECT_EQ(unit.get_configured_value(), 3);
	struct case_t
	{
		const char *doc;
		long configured;
	};
	// The value is remembered after clamping: 70 with a maximum of 10 counts as 10. Without the
	// key it is the default 3 again, whatever the row before gave.
	const case_t cases[] = {
	    {"tcv_unit: 7\n", 7},
	    {"tcv_unit: 70\n", 10},
	    {"other: 1\n", 3},
	};
	for(const case_t &c : cases)
	{
		SCOPED_TRACE(c.doc);
		unit.init(yaml_configuration(std::string(c.doc)));
		// A set changes the current value alone; the configured one must still tell what init
		// gave.
		unit.set(-1);
		EXPECT_EQ(unit.get_value(), -1);
		EXPECT_EQ(unit.get_configured_value(), c.configured);
	}

	// Freezing stops init, not set: 5 stays current through the init, while the configured value
	// remains the default 4 and the file's 6 is ignored.
	auto frozen = type_config_builder<long>(4, "", "tcv_frozen", "", "").freeze().build();
	frozen->set(5);
	frozen->init(yaml_configuration(std::string("tcv_frozen: 6\n")));
	EXPECT_EQ(frozen->get_value(), 5);
	EXPECT_EQ(frozen->get_configured_value(), 4);
}

TEST(type_config, set_default_is_the_next_init_start)
{
	type_config<std::string> root("/opt", "", "td_root", "", "");
	// A new default leaves the current value alone until the next init falls back to it.
	root.set_default("/install");
	EXPECT_EQ(root.get_value(), "/opt");
	root.init(yaml_configuration(std::string("x: 1\n")));
	EXPECT_EQ(root.get_value(), "/install");
	EXPECT_EQ(root.get_default(), "/install");
}

TEST(type_config, json_forms)
{
	type_config<int> unit(5, "d", "a", "b", "");
	Json::Value parsed;
	ASSERT_TRUE(Json::Reader().parse(unit.to_json(), parsed));
	// The dotted key is one flat member name, not an object a holding an object b. The value is a
	// string even for an int unit.
	EXPECT_EQ(parsed["a.b"]["description"].asString(), "d");
	EXPECT_EQ(parsed["a.b"]["value"].asString(), "5");
	EXPECT_TRUE(parsed["a.b"]["value"].isString());

	struct case_t
	{
		const char *json;
		const char *error;
	};
	// The accepted row has to come first: it stores the 7 that the refused rows must leave
	// untouched. A bare number such as 8 is refused even for an int unit, because the value must
	// be a JSON string.
	const case_t cases[] = {
	    {"{\"value\": \"7\"}", nullptr},
	    {"{\"value\": 8}", "configuration_unit::exception: Value is not a string"},
	    {"{\"other\": \"8\"}",
	     "configuration_unit::exception: Root element does not contain a value"},
	    {"{not json", "configuration_unit::exception: Failed to parse json"},
	    {"{\"value\": \"x\"}",
	     "configuration_unit::exception: Unable to parse given value to expected type"},
	};
	for(const case_t &c : cases)
	{
		SCOPED_TRACE(c.json);
		if(c.error == nullptr)
		{
			unit.from_json(c.json);
			EXPECT_EQ(unit.get_value(), 7);
			continue;
		}
		try
		{
			unit.from_json(c.json);
			FAIL() << "no exception";
		}
		catch(const configuration_unit::exception &ex)
		{
			EXPECT_STREQ(ex.what(), c.error);
		}
		EXPECT_EQ(unit.get_value(), 7);
	}
}

namespace
{
/** Reads one file value into a fresh unit of type T and returns its value text. */
template <typename T> std::string read_as(const T &default_value, const std::string &yaml_value)
{
	type_config<T> unit(default_value, "", "tr_all", "v", "");
	unit.init(yaml_configuration(std::string("tr_all:\n  v: ") + yaml_value + "\n"));
	EXPECT_TRUE(unit.is_set_in_config()) << yaml_value;
	return unit.value_to_string();
}
} // namespace

// The texts go through the file reader and come back in the unit's own form. Number prefixes
// choose the base, also for durations: -0x10 is -16, 010 is octal 8 and 0x1e is 30 seconds.
// Enumeration names match in any case.
TEST(type_config, every_value_type_reads_its_file_form)
{
	EXPECT_EQ(read_as<std::string>("", "text"), "text");
	EXPECT_EQ(read_as<bool>(false, "on"), "true");
	EXPECT_EQ(read_as<int>(0, "-0x10"), "-16");
	EXPECT_EQ(read_as<unsigned int>(0, "4000000000"), "4000000000");
	EXPECT_EQ(read_as<unsigned short>(0, "010"), "8");
	EXPECT_EQ(read_as<long>(0, "-5"), "-5");
	EXPECT_EQ(read_as<unsigned long>(0, "18446744073709551615"), "18446744073709551615");
	EXPECT_EQ(read_as<double>(0, "2.5"), "2.500000");
	EXPECT_EQ(read_as<std::vector<std::string>>({}, "[a, b]"), "[a, b]");
	EXPECT_EQ(read_as<std::chrono::seconds>(std::chrono::seconds(0), "0x1e"), "30");
	EXPECT_EQ(read_as<std::chrono::microseconds>(std::chrono::microseconds(0), "250"), "250");
	EXPECT_EQ(read_as<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), "7"), "7");
	EXPECT_EQ(read_as<k8s_export_format>(k8s_export_format::dedicated, "GENERIC"), "generic");
}

TEST(type_config, negative_file_values_for_unsigned_and_durations_keep_the_default)
{
	type_config<unsigned long> wait(30, "", "tn_wait", "", "");
	type_config<std::chrono::seconds> interval(std::chrono::seconds(10), "", "tn_interval", "",
	                                           "");
	// Both units read the same configuration, so its error list grows in the order of the init
	// calls. A negative value is refused rather than wrapped to a huge unsigned one.
	const yaml_configuration config(std::string("tn_wait: -1\ntn_interval: -5\n"));
	wait.init(config);
	interval.init(config);
	EXPECT_EQ(wait.get_value(), 30u);
	EXPECT_FALSE(wait.is_set_in_config());
	EXPECT_EQ(interval.get_value().count(), 10);
	EXPECT_EQ(config.errors(),
	          (std::vector<std::string>{"Config file error at key: tn_wait",
	                                    "Config file error at key: tn_interval"}));
}
