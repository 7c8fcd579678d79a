/*
 * Checks the limits set on a YAML text before its content is used: its size in bytes, the bytes
 * added by aliases and the number of nodes after alias expansion. Small generators build texts on
 * either side of a limit, and the refusal from the bounds check must reappear as the single error
 * of a yaml_configuration built from the same text. With several files, a refused one is reported
 * by its path and the rest still load.
 */
#include "config/yaml_bounds.h"
#include "config/yaml_configuration.h"
#include "temp_yaml_files.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
/** A list under section.key of count aliases of one anchored scalar of size bytes. */
std::string alias_list(const std::string &section, const std::string &key, size_t size, int count)
{
	std::string text =
	    "anchor: &big \"" + std::string(size, 'x') + "\"\n" + section + ":\n  " + key + ": [";
	for(int i = 0; i < count; i++)
	{
		text += i ? ", *big" : "*big";
	}
	return text + "]\n";
}

/** Each level a list of ten aliases of the level below: 10^levels nodes expanded. */
std::string laughs(int levels)
{
	// Expanded sizes grow tenfold per level, lists included: l0 is 1 node, l1 is 11, l2 is 111,
	// and l6 is 1111111.
	std::string text = "l0: &l0 lol\n";
	for(int level = 1; level <= levels; level++)
	{
		const std::string below = "*l" + std::to_string(level - 1);
		text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
		for(int i = 0; i < 10; i++)
		{
			text += (i ? ", " : "") + below;
		}
		text += "]\n";
	}
	return text;
}

std::string many_keys(int count)
{
	std::string text = "k8s_extensions:\n";
	for(int i = 0; i < count; i++)
	{
		text += "  k" + std::to_string(i) + ": v\n";
	}
	return text;
}
} // namespace

TEST(yaml_bounds, documents_past_a_limit_are_refused_naming_the_key)
{
	// Alias bytes: 100 aliases of 65536 bytes make 6553600, above 4194304, while 50 make 3276800.
	// Nodes: l5 expands to 111111, so the limit of 250000 is first crossed inside l6. For
	// many_keys, the root map, the section key and its map are 3 nodes, and the 124999 pairs up to
	// k124998 add 249998, which makes 250001. The quoted texts carry 6 bytes besides the filler,
	// hence the minus 6 for an exact fit.
	struct case_t
	{
		const char *name;
		std::string text;
		std::string refusal; // empty: within the limits
	} const cases[] = {
	    {"aliases of a large scalar", alias_list("monitor_files", "files", 64 << 10, 100),
	     "aliases add more than 4194304 bytes at key monitor_files.files"},
	    {"a few aliases of a large scalar", alias_list("monitor_files", "files", 64 << 10, 50),
	     ""},
	    {"seven levels of laughs", laughs(7),
	     "more than 250000 nodes once aliases are expanded at key l6"},
	    {"four levels of laughs", laughs(4), ""},
	    {"many keys", many_keys(130000),
	     "more than 250000 nodes once aliases are expanded at key k8s_extensions.k124998"},
	    {"a large text", "a: \"" + std::string(yaml_bounds::c_max_text_bytes, 'x') + "\"\n",
	     "larger than 16777216 bytes"},
	    {"a text of exactly the size limit",
	     "a: \"" + std::string(yaml_bounds::c_max_text_bytes - 6, 'x') + "\"\n", ""},
	    {"not yaml", "a: [1, 2\n", ""},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.refusal, yaml_bounds().check(c.text));
		yaml_configuration config(c.text);
		if(c.refusal.empty())
		{
			// Broken YAML passes the bounds check with an empty refusal, so accepted rows say
			// nothing about roots or errors.
			continue;
		}
		EXPECT_TRUE(config.get_roots().empty());
		ASSERT_EQ(1u, config.errors().size());
		EXPECT_EQ("Config file error: " + c.refusal, config.errors()[0]);
	}
}

TEST(yaml_bounds, a_refused_file_is_named_and_the_others_still_read)
{
	temp_yaml_files files;
	// Eight aliases of 1048576 bytes add 8388608, twice the limit.
	const std::string bomb =
	    files.write("bomb.yaml", alias_list("environment_tracking", "blacklist", 1 << 20, 8));
	const std::string large = files.write(
	    "large.yaml", "a: \"" + std::string(yaml_bounds::c_max_text_bytes, 'x') + "\"\n");
	const std::string good =
	    files.write("good.yaml", "environment_tracking:\n  blacklist: [A]\n");
	yaml_configuration config({bomb, large, good});
	ASSERT_EQ(2u, config.errors().size());
	EXPECT_EQ("Config file error: " + bomb +
	              ": aliases add more than 4194304 bytes at key environment_tracking.blacklist",
	          config.errors()[0]);
	EXPECT_EQ("Config file error: " + large + ": larger than 16777216 bytes",
	          config.errors()[1]);
	// Just the good file gives a root, and the lookup reads its list as if the refused files were
	// not there.
	ASSERT_EQ(1u, config.get_roots().size());
	EXPECT_EQ(std::vector<std::string>{"A"},
	          config.get_first_deep_sequence<std::vector<std::string>>("environment_tracking",
	                                                                   "blacklist"));
}
