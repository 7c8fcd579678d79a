/*
 * Checks how URL patterns are matched against a statistics entry and how they are loaded from
 * YAML. An entry is given a map from pattern to group and remembers the groups that match its URL,
 * along with the fact that it has been tested. The configuration tests build such a map from a
 * list and look at what is kept and which errors are reported.
 */
#include "config/yaml_configuration.h"
#include "protocols/trovi_request_details.h"
#include "protocols/trovi_url_group.h"

#include <gtest/gtest.h>

namespace
{
TEST(url_group, whole_url_case_insensitive_matches)
{
	struct match_case
	{
		const char *pattern;
		const char *url;
		bool matches;
	};
	// The match the expression finds first must span the URL: an earlier
	// alternative that matches a prefix is not retried.
	const match_case cases[] = {
	    {"/API/.*", "/api/users", true},
	    {"/api", "/api/users", false},
	    {"/api/.*", "/api/users", true},
	    {"users", "/api/users", false},
	    {".*", "", false},
	    {"/api/users|/a", "/api/users", true},
	    {"/a|/api/users", "/api/users", false},
	};
	for(const auto &c : cases)
	{
		trovi_url_details entry;
		const trovi_url_details::group_map groups = {
		    {c.pattern, std::make_shared<trovi_url_group>(c.pattern)}};
		entry.match_url_if_unmatched(groups, c.url);
		// The flag says that the entry was tested, not that a group was found, so it is set for
		// failed matches too. An empty URL joins no group, not even that of a pattern accepting
		// everything.
		EXPECT_TRUE(entry.m_matched) << c.pattern << " " << c.url;
		EXPECT_EQ(c.matches ? 1u : 0u, entry.m_url_groups.size())
		    << c.pattern << " " << c.url;
	}
}

TEST(url_group, an_entry_is_matched_once)
{
	trovi_url_details entry;
	// Even a pass with no groups counts as the one test, so the fitting pattern in the next call
	// is ignored.
	entry.match_url_if_unmatched({}, "/a");
	entry.match_url_if_unmatched({{"/a", std::make_shared<trovi_url_group>("/a")}}, "/a");
	EXPECT_TRUE(entry.m_url_groups.empty());
}

TEST(url_group_config, merges_files_and_collapses_duplicates)
{
	url_group_config_data config("d", "url_groups_test", "", "");
	yaml_configuration yaml(std::string("url_groups_test: [\"/b\", \"/a\", \"/b\"]\n"));
	config.init(yaml);
	std::vector<std::string> patterns;
	for(const auto &kv : config.get_value())
	{
		patterns.push_back(kv.first);
	}
	EXPECT_EQ((std::vector<std::string>{"/a", "/b"}), patterns);
	EXPECT_TRUE(yaml.errors().empty());
	// Parsing from a plain string is refused and leaves the two loaded patterns untouched.
	EXPECT_FALSE(config.string_to_value("/c"));
	EXPECT_EQ(2u, config.get_value().size());
	EXPECT_EQ("", config.value_to_string());
	EXPECT_EQ("", config.value_to_yaml());
}

TEST(url_group_config, invalid_pattern_is_a_configuration_error)
{
	url_group_config_data config("d", "url_groups_bad", "", "");
	// The open parenthesis makes /m( an invalid expression. In sorted order it falls between /a
	// and /z, and only /a survives: patterns are taken in that order, and loading ends at the bad
	// one.
	yaml_configuration yaml(std::string("url_groups_bad: [\"/z\", \"/a\", \"/m(\"]\n"));
	EXPECT_NO_THROW(config.init(yaml));
	ASSERT_EQ(1u, config.get_value().size());
	EXPECT_EQ(1u, config.get_value().count("/a"));
	ASSERT_EQ(1u, yaml.errors().size());
	// The single message names both the configuration key and the offending pattern, so the entry
	// can be found in the file.
	EXPECT_NE(std::string::npos, yaml.errors()[0].find("url_groups_bad"));
	EXPECT_NE(std::string::npos, yaml.errors()[0].find("/m("));
}
} // namespace
