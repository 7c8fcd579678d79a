// URL groups: case-insensitive regular expressions over whole URLs. With
// grouping enabled the top-N selection of URLs runs per group.
#pragma once

#include "config/configuration_unit.h"
#include "config/type_config.h"

#include <map>
#include <memory>
#include <string>

namespace Poco
{
class RegularExpression;
}

/** One group; groups are told apart by identity, never by content. */
class trovi_url_group
{
public:
	/** Throws Poco::RegularExpressionException for an invalid pattern. */
	explicit trovi_url_group(const std::string &pattern);
	~trovi_url_group();

	/** True when the expression matches the whole, non-empty URL. */
	bool contains(const std::string &url) const;

private:
	std::unique_ptr<Poco::RegularExpression> m_regex;
};

/** "url_groups": the groups built from the merged lists of every configuration file. */
class url_group_config_data : public configuration_unit
{
public:
	using group_map = std::map<std::string, std::shared_ptr<trovi_url_group>>;

	url_group_config_data(const std::string &description, const std::string &key,
	                      const std::string &subkey, const std::string &subsubkey);

	std::string value_to_string() const override { return ""; }
	std::string value_to_yaml() const override { return ""; }
	/** Groups cannot be set from a text. */
	bool string_to_value(const std::string &) override { return false; }
	/**
	 * Rebuilds the groups in ascending pattern order. An invalid pattern
	 * stops the build there and is reported as an error of the key.
	 */
	void init(const yaml_configuration &raw_config) override;
	void post_init() override {}

	const group_map &get_value() const { return m_url_group_map; }

private:
	group_map m_url_group_map;
};

/** "url_grouping_enabled". */
extern type_config<bool> c_url_groups_enabled;
/** "url_groups". */
extern url_group_config_data c_url_groups;
