#include "config/yaml_configuration.h"
#include "temp_yaml_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// One scalar value read as one type from a one-file configuration.
template <typename T> struct scalar_case
{
	const char *text;
	bool converts;
	T expected;
};

template <typename T> void check_cases(const std::vector<scalar_case<T>> &cases)
{
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		yaml_configuration config(std::string("k: ") + c.text + "\n");
		ASSERT_EQ(config.get_roots().size(), 1u);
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
	check_cases<unsigned int>({{"4294967295", true, 4294967295u},
	                           {"4294967296", false, 0},
	                           {"-1", false, 0},
	                           {"-0", true, 0}});
	check_cases<unsigned long>(
	    {{"18446744073709551615", true, 18446744073709551615ul}, {"-5", false, 0}});
	check_cases<long>({{"-9223372036854775808", true, std::numeric_limits<long>::min()},
	                   {"9223372036854775808", false, 0}});
}

TEST(yaml_scalar, double_numbers_and_words)
{
	check_cases<double>({{"1e3", true, 1000.0},
	                     {"0.5", true, 0.5},
	                     {".inf", true, INFINITY},
	                     {"-.Inf", true, -INFINITY},
	                     {"1.5x", false, 0}});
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
	yaml_configuration config({files.missing("none.yaml"), a, b});
	int value = 1;
	EXPECT_EQ(config.get_scalar_depth("k", value), 1);
	EXPECT_EQ(value, 5);
	ASSERT_EQ(config.errors().size(), 1u);
	EXPECT_EQ(config.errors()[0], "Config file error at key: k");

	std::string text;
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
	EXPECT_EQ(config.get_scalar_depth("s", "sub", value), 1);
	EXPECT_EQ(value, 7);
	EXPECT_EQ(config.get_scalar_depth("m", "sub", value), 1);
	EXPECT_EQ(value, 8);
	EXPECT_EQ(config.get_scalar<int>("m", "missing", 3), 3);
	EXPECT_TRUE(config.errors().empty());

	EXPECT_EQ(config.get_scalar_depth("m", "deep", "leaf", value), -1);
	ASSERT_EQ(config.errors().size(), 1u);
	EXPECT_EQ(config.errors()[0], "Config file error at key: m.deep.leaf");
}
