#include "configuration_fixture.h"

#include "configuration/tvagent_configuration_plain_keys.h"
#include "json_error_log/json_error_log.h"

#include <Poco/NumberFormatter.h>

#include <set>

namespace
{
std::string name_of(const plain_key &key)
{
	return key.section() != nullptr ? std::string(key.section()) + "." + key.key() : key.key();
}

/** A value of the key's kind that differs from its default, as the printout writes it. */
std::string changed_value(const plain_key &key)
{
	const std::string fallback = key.default_text();
	switch(key.value_kind())
	{
	case plain_key::FLAG:
		return fallback == "true" ? "false" : "true";
	case plain_key::INTEGER:
		return std::to_string(std::stoll(fallback) + 3);
	case plain_key::REAL:
		return Poco::NumberFormatter::format(std::stod(fallback) + 0.5);
	case plain_key::TEXT:
		break;
	}
	return "changed-" + fallback;
}

std::string yaml_setting(const plain_key &key, const std::string &value)
{
	const std::string scalar =
	    key.value_kind() == plain_key::TEXT ? "\"" + value + "\"" : value;
	if(key.section() == nullptr)
	{
		return std::string(key.key()) + ": " + scalar + "\n";
	}
	return std::string(key.section()) + ":\n  " + key.key() + ": " + scalar + "\n";
}

TEST(plain_keys, every_key_is_named_once)
{
	std::set<std::string> names;
	size_t rows = 0;
	for(key_area area : all_key_areas())
	{
		for(const plain_key &key : plain_keys(area))
		{
			EXPECT_TRUE(names.insert(name_of(key)).second) << name_of(key);
			++rows;
		}
	}
	EXPECT_GT(rows, 50u);
}

// Each row on its own, so no derived value of another key interferes: the
// file's value reaches the field, and the printout writes it in its form.
TEST(plain_keys, each_key_is_read_and_printed)
{
	for(key_area area : all_key_areas())
	{
		for(const plain_key &key : plain_keys(area))
		{
			const std::string value = changed_value(key);
			temp_root root;
			root.write("etc/tvagent.yaml", yaml_setting(key, value));
			auto config = load_installed(root);
			EXPECT_EQ(value, key.value_text(*config)) << name_of(key);
			EXPECT_TRUE(config->get_raw_config()->errors().empty()) << name_of(key);
			if(key.printed())
			{
				captured_log::instance().clear();
				config->print_configuration();
				EXPECT_EQ(key.line(*config).substr(key.line(*config).size() -
				                                   value.size()),
				          value);
				EXPECT_TRUE(captured_log::instance().contains(key.line(*config)))
				    << key.line(*config);
			}
		}
	}
	g_json_error_log = json_error_log();
}
} // namespace
