// An app check's conf as JSON: ordinary structures convert whole; a
// document whose aliases would expand beyond reason, or that nests too
// deep, is refused instead of exhausting memory.

#include "settings/app_check.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// levels of nine aliases, each naming the level below nine times.
std::string alias_bomb(int levels)
{
	std::string doc = "l0: &l0 [x, x, x, x, x, x, x, x, x]\n";
	for(int level = 1; level < levels; ++level)
	{
		const std::string prev = "*l" + std::to_string(level - 1);
		doc += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
		for(int i = 0; i < 9; ++i)
		{
			doc += (i == 0 ? "" : ", ") + prev;
		}
		doc += "]\n";
	}
	return doc;
}

std::string nested(int depth)
{
	return std::string(static_cast<size_t>(depth), '[') + "x" +
	       std::string(static_cast<size_t>(depth), ']');
}

TEST(app_check_conf, oversized_structures_are_refused)
{
	struct
	{
		const char *name;
		std::string doc;
		bool converts;
	} cases[] = {
	    {"a few aliases", alias_bomb(3), true},
	    {"nine levels of nine aliases", alias_bomb(9), false},
	    {"ninety levels deep", "a: " + nested(90), true},
	    {"two hundred levels deep", "a: " + nested(200), false},
	};
	for(const auto &c : cases)
	{
		const YAML::Node node = YAML::Load(c.doc);
		if(c.converts)
		{
			const Json::Value json = yaml_to_json(node);
			EXPECT_TRUE(json.isObject()) << c.name;
		}
		else
		{
			EXPECT_THROW(yaml_to_json(node), YAML::Exception) << c.name;
		}
	}
}

TEST(app_check_conf, conversion_keeps_the_structure)
{
	const Json::Value json =
	    yaml_to_json(YAML::Load("base: &b {port: 80, tags: [a, b]}\nuse: *b\nempty: ~\n"));
	ASSERT_TRUE(json["base"]["port"].isInt());
	EXPECT_EQ(json["base"]["port"].asInt(), 80);
	EXPECT_EQ(json["use"]["tags"][1].asString(), "b");
	EXPECT_TRUE(json["empty"].isNull());
}
} // namespace
