/*
 * Reads rule lists through the settings layer, from YAML files on disk into an
 * object_filter_config_data. load() writes the documents and passes their paths on in order, and
 * init() then fills the unit from the first one that has rules. Bad entries do not throw out of
 * init(); they are collected in the configuration, so errors() is read afterwards.
 */
#include "captured_log.h"
#include "config/yaml_configuration.h"
#include "rules/object_filter_config.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace
{
using object_filter_config::object_filter_config_data;

// Documents in priority order, each written to a file of its own.
class rule_list_setting : public ::testing::Test
{
protected:
	yaml_configuration load(const std::vector<std::string> &documents)
	{
		std::vector<std::string> paths;
		for(size_t i = 0; i < documents.size(); ++i)
		{
			paths.push_back(m_dir.path() + "/" + std::to_string(i) + ".yaml");
			tvx_test::write_file(paths.back(), documents[i]);
		}
		return yaml_configuration(paths);
	}

	// A member, so the files stay on disk until the test is over.
	tvx_test::temp_dir m_dir{"rule_list_setting"};
};

TEST_F(rule_list_setting, first_document_with_rules_wins)
{
	object_filter_config_data unit("definition of process filter to be used during flush",
	                               "process", "flush_filter");
	EXPECT_EQ("process.flush_filter", unit.get_key_string());
	// The empty list in the first document does not count as rules. The second document then wins
	// as a whole, and the third adds nothing to its two rules.
	const yaml_configuration config =
	    load({"process:\n  flush_filter: []\n",
	          "process:\n  flush_filter:\n    - exclude: {process.name: nginx}\n"
	          "    - include: all\n",
	          "process:\n  flush_filter:\n    - exclude: all\n"});
	unit.init(config);
	ASSERT_EQ(2u, unit.get_value().size());
	EXPECT_FALSE(unit.get_value()[0].m_include);
	EXPECT_TRUE(unit.get_value()[1].m_include);
	EXPECT_TRUE(config.errors().empty());
}

TEST_F(rule_list_setting, bad_lists)
{
	// rules counts the entries that are kept: a good one stays even if the one after it is
	// refused. Each document yields exactly one error.
	struct list_case
	{
		const char *yaml;
		size_t rules;
		const char *error;
	} cases[] = {
	    {"filter: include\n", 0, "Config file error."},
	    {"filter:\n  - include: all\n  - include: {conf: {port: 1}}\n", 1,
	     "Config file error."},
	    {"filter:\n  - include: process.name\n", 0, "Config file error."},
	    {"filter:\n  - include: {container.label: x}\n", 0, "Config file exception:"},
	};
	for(const list_case &c : cases)
	{
		object_filter_config_data unit("rules", "filter");
		const yaml_configuration config = load({c.yaml});
		unit.init(config);
		EXPECT_EQ(c.rules, unit.get_value().size()) << c.yaml;
		ASSERT_EQ(1u, config.errors().size()) << c.yaml;
		// Position 0 means that the message starts with the expected text.
		EXPECT_EQ(0u, config.errors()[0].find(c.error)) << config.errors()[0];
	}
}

TEST_F(rule_list_setting, three_level_key_and_text_forms)
{
	object_filter_config_data unit("rules", "a", "b", "c");
	unit.init(load({"a:\n  b:\n    c:\n      - include: all\n"}));
	EXPECT_EQ("\nRule 0: INCLUDE\n\tCondition 0: All", unit.value_to_string());
	EXPECT_EQ("", unit.value_to_yaml());

	captured_log log;
	// Setting the value from a string is refused with a log line, and the rule loaded before stays
	// in place.
	EXPECT_FALSE(unit.string_to_value("- exclude: all"));
	EXPECT_TRUE(log.contains("string_to_value() unsupported for object_filter_config_data"));
	EXPECT_EQ(1u, unit.get_value().size());

	object_filter_config_data empty("rules", "missing");
	empty.init(load({"other: 1\n"}));
	EXPECT_TRUE(empty.get_value().empty());
	EXPECT_EQ("", empty.value_to_string());
}
} // namespace
