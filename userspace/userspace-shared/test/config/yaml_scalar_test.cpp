/*
 * Checks how scalar values are read as bool, integers of several widths, double and string, and
 * how a lookup walks the files. A lookup returns the index of the file that gave the value, or -1.
 * A file without the key path is passed over silently; a value that does not convert adds an error
 * with the dotted key, and the search goes on. Most checks are tables run through two helpers, one
 * for a single document and one for a bad value followed by a good one.
 */
#include "config/configuration_unit.h"
#include "config/yaml_configuration.h"
#include "temp_yaml_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>

namespace
{
// One scalar value read as one type from a one-file configuration.
template <typename T> struct scalar_case
{
	// Pasted behind "k: " as it stands, so quotes in the text are YAML quotes and an empty text is
	// a null.
	const char *text;
	bool converts;
	// Not looked at when converts is false.
	T expected;
};

template <typename T> void check_cases(const std::vector<scalar_case<T>> &cases)
{
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		yaml_configuration config(std::string("k: ") + c.text + "\n");
		ASSERT_EQ(config.get_roots().size(), 1u);
		// Starts from the type's zero value, so rows do not affect each other.
		T value{};
		const int index = config.get_scalar_depth<T>("k", value);
		if(c.converts)
		{
			EXPECT_EQ(index, 0);
			EXPECT_EQ(value, c.expected);
			EXPECT_TRUE(config.errors().empty());
		}
		else
		{
			EXPECT_EQ(index, -1);
			ASSERT_EQ(config.errors().size(), 1u);
			EXPECT_EQ(config.errors()[0], "Config file error at key: k");
		}
	}
}
} // namespace

TEST(yaml_scalar, bool_words)
{
	// Words are taken in lower case, in upper case or with a capital first letter; mixed forms
	// such as tRUE fail. The digits 1 and 0 are not booleans.
	check_cases<bool>({
	    {"On", true, true},
	    {"YES", true, true},
	    {"y", true, true},
	    {"true", true, true},
	    {"off", true, false},
	    {"No", true, false},
	    {"FALSE", true, false},
	    {"1", false, false},
	    {"0", false, false},
	    {"tRUE", false, false},
	});
}

TEST(yaml_scalar, int_bases_and_range)
{
	// A leading 0 means octal and 0x hexadecimal: 010 is 8, while 08 fails because 8 is no octal
	// digit. The whole text must be a number, so 12abc fails, and 2147483648 is one past the
	// largest int.
	check_cases<int>({
	    {"010", true, 8},
	    {"0x1F", true, 31},
	    {"+7", true, 7},
	    {"-12", true, -12},
	    {"2147483647", true, 2147483647},
	    {"08", false, 0},
	    {"12abc", false, 0},
	    {"2147483648", false, 0},
	    {"abc", false, 0},
	});
}

TEST(yaml_scalar, unsigned_widths_reject_negative_and_overflow)
{
	check_cases<unsigned short>(
	    {{"65535", true, 65535}, {"65536", false, 0}, {"-1", false, 0}});
	// A negative number is refused instead of wrapping to 4294967295, yet -0 is plain zero and
	// passes.
	check_cases<unsigned int>({{"4294967295", true, 4294967295u},
	                           {"4294967296", false, 0},
	                           {"-1", false, 0},
	                           {"-0", true, 0}});
	check_cases<unsigned long>(
	    {{"18446744073709551615", true, 18446744073709551615ul}, {"-5", false, 0}});
	check_cases<long>({{"-9223372036854775808", true, std::numeric_limits<long>::min()},
	                   {"9223372036854775808", false, 0}});
}

TEST(yaml_scalar, bounds_signs_and_blanks_of_each_width)
{
	check_cases<bool>({
	    {"Yes", true, true},
	    {"True", true, true},
	    {"ON", true, true},
	    {"N", true, false},
	    {"Off", true, false},
	    {"yES", false, false},
	    {"t", false, false},
	});
	// The quotes keep blanks that YAML would strip from a plain scalar: one behind the number is
	// accepted, one in front is not. A sign goes with a base prefix, so -010 is -8, but 0x without
	// digits is no number.
	check_cases<int>({
	    {"-2147483648", true, std::numeric_limits<int>::min()},
	    {"-2147483649", false, 0},
	    {"0X1f", true, 31},
	    {"-010", true, -8},
	    {"\"5 \"", true, 5},
	    {"\" 5\"", false, 0},
	    {"0x", false, 0},
	});
	// The range holds in every base: 0xFFFF and octal 0177777 are both 65535, and 0x10000 is one
	// too many.
	check_cases<unsigned short>({
	    {"0", true, 0},
	    {"0xFFFF", true, 65535},
	    {"0x10000", false, 0},
	    {"0177777", true, 65535},
	});
	check_cases<unsigned int>({
	    {"037777777777", true, 4294967295u},
	    {"0x100000000", false, 0},
	    {"+3", true, 3},
	});
	check_cases<long>({
	    {"9223372036854775807", true, std::numeric_limits<long>::max()},
	    {"-9223372036854775809", false, 0},
	});
	check_cases<unsigned long>({
	    {"18446744073709551616", false, 0},
	    {"0xffffffffffffffff", true, 18446744073709551615ul},
	});
	// Infinity needs YAML's leading dot; the bare word inf is refused.
	check_cases<double>({
	    {"\"2.5 \"", true, 2.5},
	    {"\" 2.5\"", false, 0},
	    {"+.INF", true, INFINITY},
	    {"-.inf", true, -INFINITY},
	    {"inf", false, 0},
	});
}

namespace
{
// A bad value in file 0 and a good one in file 1, read as T.
template <typename T> void check_fall_through(const char *bad, const char *good, T expected)
{
	// Names the pair in a failure, since the same helper runs for many types.
	SCOPED_TRACE(std::string(bad) + " then " + good);
	temp_yaml_files files;
	const std::string first = files.write("first.yaml", std::string("k: ") + bad + "\n");
	const std::string second = files.write("second.yaml", std::string("k: ") + good + "\n");
	yaml_configuration config({first, second});
	T value{};
	EXPECT_EQ(config.get_scalar_depth("k", value), 1);
	EXPECT_EQ(value, expected);
	EXPECT_EQ(config.errors(), std::vector<std::string>{"Config file error at key: k"});
}
} // namespace

TEST(yaml_scalar, every_type_takes_the_next_file_after_a_bad_value)
{
	// An empty value is a null and not an empty string, so it counts as bad even for a string.
	check_fall_through<std::string>("", "text", "text");
	// A list is no scalar, whereas the number 12 is taken as the text "12".
	check_fall_through<std::string>("[a]", "12", "12");
	check_fall_through<bool>("1", "yes", true);
	check_fall_through<int>("2147483648", "-7", -7);
	check_fall_through<unsigned short>("65536", "0x10", 16);
	check_fall_through<unsigned int>("-1", "7", 7u);
	check_fall_through<long>("12abc", "-3", -3L);
	check_fall_through<unsigned long>("-5", "5", 5ul);
	check_fall_through<double>("1.5x", "1e3", 1000.0);
}

TEST(yaml_scalar, double_numbers_and_words)
{
	check_cases<double>({{"1e3", true, 1000.0},
	                     {"0.5", true, 0.5},
	                     {".inf", true, INFINITY},
	                     {"-.Inf", true, -INFINITY},
	                     {"1.5x", false, 0}});
	// NaN does not equal itself, so it cannot go through the table's equality check.
	yaml_configuration config(std::string("k: .NaN\n"));
	double value = 0;
	EXPECT_EQ(config.get_scalar_depth("k", value), 0);
	EXPECT_TRUE(std::isnan(value));
}

TEST(yaml_scalar, string_takes_any_scalar_but_not_null)
{
	check_cases<std::string>({{"abc", true, "abc"},
	                          {"12", true, "12"},
	                          {"\"q\\tx\"", true, "q\tx"},
	                          {"", false, ""},
	                          {"~", false, ""},
	                          {"[a]", false, ""}});
}

TEST(yaml_scalar, bad_value_falls_through_to_next_file)
{
	temp_yaml_files files;
	const std::string a = files.write("a.yaml", "k: abc\nshared: first\n");
	const std::string b = files.write("b.yaml", "k: 5\nshared: second\nonly_b: 3\n");
	// The missing file takes no position: a.yaml is index 0 and b.yaml index 1.
	yaml_configuration config({files.missing("none.yaml"), a, b});
	int value = 1;
	EXPECT_EQ(config.get_scalar_depth("k", value), 1);
	EXPECT_EQ(value, 5);
	ASSERT_EQ(config.errors().size(), 1u);
	EXPECT_EQ(config.errors()[0], "Config file error at key: k");

	std::string text;
	// Both files have this key, and the earlier one wins.
	EXPECT_EQ(config.get_scalar_depth("shared", text), 0);
	EXPECT_EQ(text, "first");
	EXPECT_EQ(config.get_scalar_depth("only_b", value), 1);

	// Looked up twice, the bad value is reported twice.
	config.get_scalar_depth("k", value);
	EXPECT_EQ(config.errors().size(), 2u);
}

TEST(yaml_scalar, absent_key_leaves_value_and_default)
{
	yaml_configuration config(std::string("a: 1\n"));
	int value = 42;
	// An absent key is no error, and the caller's variable keeps what it held.
	EXPECT_EQ(config.get_scalar_depth("nope", value), -1);
	EXPECT_EQ(value, 42);
	EXPECT_EQ(config.get_scalar<std::string>("nope", "dflt"), "dflt");
	EXPECT_EQ(config.get_scalar<std::string>("a", "dflt"), "1");
	EXPECT_TRUE(config.errors().empty());
}

TEST(yaml_scalar, nested_lookups_skip_files_without_the_path)
{
	temp_yaml_files files;
	const std::string a = files.write("a.yaml", "s: scalar\nm:\n  other: 1\n");
	const std::string b =
	    files.write("b.yaml", "s:\n  sub: 7\nm:\n  sub: 8\n  deep:\n    leaf: bad\n");
	yaml_configuration config({a, b});
	int value = 0;
	// In a.yaml s is a scalar and cannot hold sub; that file is skipped without an error.
	EXPECT_EQ(config.get_scalar_depth("s", "sub", value), 1);
	EXPECT_EQ(value, 7);
	EXPECT_EQ(config.get_scalar_depth("m", "sub", value), 1);
	EXPECT_EQ(value, 8);
	EXPECT_EQ(config.get_scalar<int>("m", "missing", 3), 3);
	EXPECT_TRUE(config.errors().empty());

	// Here the path exists but "bad" is no number, so the failure is reported under the full
	// dotted key.
	EXPECT_EQ(config.get_scalar_depth("m", "deep", "leaf", value), -1);
	ASSERT_EQ(config.errors().size(), 1u);
	EXPECT_EQ(config.errors()[0], "Config file error at key: m.deep.leaf");
}

namespace
{
/** Digit grouping by thousands with a comma, as some national locales have. */
class grouping_punct : public std::numpunct<char>
{
protected:
	char do_thousands_sep() const override { return ','; }
	// Group sizes are given as character values, so this is the byte 3, not the digit '3'.
	std::string do_grouping() const override { return "\3"; }
};
} // namespace

TEST(yaml_scalar, numbers_ignore_the_global_locale)
{
	// The locale takes over the facet and deletes it with its last copy. Under this global locale
	// a plain stream would read 1,000 as one thousand.
	const std::locale saved =
	    std::locale::global(std::locale(std::locale::classic(), new grouping_punct));
	yaml_configuration config(std::string("i: 1,000\nu: 2,000\nd: 1,5\n"));
	int i = 0;
	unsigned long u = 0;
	double d = 0;
	// Results are gathered first and checked after the saved locale is back, so the checks do not
	// run under the changed one.
	const int indexes[] = {config.get_scalar_depth("i", i), config.get_scalar_depth("u", u),
	                       config.get_scalar_depth("d", d)};
	// A unit's text conversion reads the number up to the comma.
	int extracted = 0;
	// Unlike the file lookups, which refuse the text as a whole, this conversion succeeds with 1.
	// A result of 1000 would mean that the global grouping had been applied.
	const bool converted = configuration_unit::get_value("1,000", extracted);
	std::locale::global(saved);
	EXPECT_TRUE(converted);
	EXPECT_EQ(extracted, 1);
	for(int index : indexes)
	{
		EXPECT_EQ(index, -1);
	}
	EXPECT_EQ(config.errors().size(), 3u);
}
