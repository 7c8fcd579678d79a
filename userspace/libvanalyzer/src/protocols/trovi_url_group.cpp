/*
 * Compiles URL patterns into regular expressions and keeps them in a map from pattern to group. A
 * rebuild starts from an empty map and makes new group objects, and records that hold an old group
 * keep it alive through their shared pointer.
 */
#include "protocols/trovi_url_group.h"

#include "config/yaml_configuration.h"

#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>

#include <set>
#include <vector>

trovi_url_group::trovi_url_group(const std::string &pattern)
    : m_regex(new Poco::RegularExpression(pattern, Poco::RegularExpression::RE_CASELESS, true))
{
}

trovi_url_group::~trovi_url_group() = default;

bool trovi_url_group::contains(const std::string &url) const
{
	// Poco's boolean match is anchored, refuses an empty match and asks the
	// match to end at the last character.
	return m_regex->match(url, 0);
}

url_group_config_data::url_group_config_data(const std::string &description, const std::string &key,
                                             const std::string &subkey,
                                             const std::string &subsubkey)
    : configuration_unit(key, subkey, subsubkey, description)
{
}

void url_group_config_data::init(const yaml_configuration &raw_config)
{
	m_url_group_map.clear();
	const std::vector<std::string> listed =
	    raw_config.get_merged_sequence<std::string>(get_key_string());
	// The set drops patterns listed twice and fixes the order in which they are compiled.
	const std::set<std::string> patterns(listed.begin(), listed.end());
	for(const std::string &pattern : patterns)
	{
		try
		{
			m_url_group_map.emplace(pattern,
			                        std::make_shared<trovi_url_group>(pattern));
		}
		catch(const Poco::RegularExpressionException &ex)
		{
			raw_config.add_error("Config file error at key " + get_key_string() +
			                     ": invalid pattern \"" + pattern +
			                     "\": " + ex.message());
			// Groups built before the bad pattern stay usable. Of "a", "(" and "b", the "(" sorts
			// first and fails, so the map ends up empty.
			return;
		}
	}
}
