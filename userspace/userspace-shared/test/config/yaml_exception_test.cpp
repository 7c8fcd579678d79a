/*
 * Checks what lookups do when a value's conversion throws an ordinary exception instead of
 * reporting a failed conversion. A test type raises one for a chosen text. A scalar lookup then
 * records the message and goes on to the next file, while a sequence lookup records it and stops
 * with the elements read so far.
 */
#include "config/yaml_configuration.h"
#include "temp_yaml_files.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
/** A value whose YAML conversion raises a plain library error for the text boom. */
struct throwing_value
{
	std::string text;
};
} // namespace

namespace YAML
{
// yaml-cpp finds conversions through this template, so the specialization has to stand in its
// namespace and ahead of the lookups that use it.
template <> struct convert<throwing_value>
{
	static bool decode(const Node &node, throwing_value &rhs)
	{
		if(node.IsScalar() && node.Scalar() == "boom")
		{
			throw std::runtime_error("boom inside");
		}
		if(!node.IsScalar())
		{
			// Returning false is the normal sign of a failed conversion, as opposed to the
			// exception above.
			return false;
		}
		rhs.text = node.Scalar();
		return true;
	}
};
} // namespace YAML

// Errors of other kinds than a failed conversion are reported with their text.
TEST(yaml_exception, first_defined_lookup_reports_and_goes_on)
{
	temp_yaml_files files;
	const std::string a = files.write("a.yaml", "k: boom\nm:\n  s:\n    t: boom\n");
	const std::string b = files.write("b.yaml", "k: fine\nm:\n  s:\n    t: deep\n");
	yaml_configuration config({a, b});
	throwing_value value;
	// The result is the index of the file that gave the value: 1 is b.yaml, after a.yaml failed.
	EXPECT_EQ(config.get_scalar_depth("k", value), 1);
	EXPECT_EQ(value.text, "fine");
	EXPECT_EQ(config.get_scalar_depth("m", "s", "t", value), 1);
	EXPECT_EQ(value.text, "deep");
	EXPECT_EQ(config.errors(),
	          (std::vector<std::string>{
	              "Config file exception at key: k, message: boom inside",
	              "Config file exception at key: m.s.t, message: boom inside"}));
}

TEST(yaml_exception, first_non_empty_lookup_stops_with_the_text)
{
	temp_yaml_files files;
	// The bad element sits in the middle: "one" is kept, "three" is not reached, and b.yaml is not
	// used in its place.
	const std::string a = files.write("a.yaml", "l: [one, boom, three]\n");
	const std::string b = files.write("b.yaml", "l: [other]\n");
	yaml_configuration config({a, b});
	const auto result = config.get_first_deep_sequence<std::vector<throwing_value>>("l");
	ASSERT_EQ(result.size(), 1u);
	EXPECT_EQ(result[0].text, "one");
	EXPECT_EQ(config.errors(), std::vector<std::string>{"Config file exception:boom inside"});
}
