#pragma once

#include "config/configuration_unit.h"

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class trovi_container_info;
class yaml_configuration;

/**
 * The include/exclude rule model shared by every selection of processes and
 * containers: ordered rules, each a set of conditions that must all hold and
 * an optional "conf" block telling the consumer where to look.
 */
namespace object_filter_config
{
extern const std::string CONTAINER_LABEL_PREFIX;
extern const std::string K8S_ANNOTATION_PREFIX;

/** One rule of a port list: a range or a set of ports, included or excluded. */
struct port_filter_rule
{
	bool m_include = false;
	bool m_use_set = false;
	uint16_t m_range_start = 0;
	uint16_t m_range_end = 0;
	std::set<uint16_t> m_ports;

	std::string to_string() const;
};

struct filter_condition
{
	enum param_type
	{
		NONE = 0,
		PORT = 1,
		CONTAINER_IMAGE = 2,
		CONTAINER_NAME = 3,
		CONTAINER_LABEL = 4,
		PROCESS_NAME = 5,
		PROCESS_CMDLINE = 6,
		APP_CHECK_MATCH = 7,
		HAS_METRICS = 8,
		K8S_ANNOTATION = 9,
		TAG = 10,
		ALL = 11,
	};

	param_type m_param_type = NONE;
	std::string m_param;
	std::string m_pattern;
	std::vector<port_filter_rule> m_port_match;

	static param_type param2type(const std::string &name);
	std::string to_string() const;
};

/** The "conf" block of a rule; texts may hold {token} substitutions. */
struct rule_config
{
	std::string m_port;
	bool m_port_subst = false;
	std::string m_path;
	bool m_path_subst = false;
	std::vector<port_filter_rule> m_port_rules;
	std::map<std::string, std::string> m_options;
	bool m_options_subst = false;
	std::map<std::string, std::string> m_tags;
	bool m_tags_subst = false;
};

struct filter_rule
{
	std::string m_name;
	bool m_include = false;
	std::vector<filter_condition> m_cond;
	rule_config m_config;

	std::string to_string() const;
};

/** Whether a text holds {token} substitutions: a "{" before the first "}". */
bool has_tokens(const std::string &text);
/** The substitution tokens of a text, in order. */
std::vector<std::string> get_str_tokens(const std::string &text);
/** Whether the tokens of a rule's "tags" texts are registered with the rest. */
enum class tag_tokens
{
	left_out,
	registered,
};

/**
 * Calls reg with every annotation and tag name the rules look up and every
 * substitution token of their "conf" blocks, duplicates included, so the
 * infrastructure state collects them; each is logged under the list's name.
 */
void register_annotations(const std::vector<filter_rule> &rules, const std::string &name,
                          tag_tokens tags, const std::function<void(const std::string &)> &reg);
/** A range rule from "N" or "N-M" (strtol reading); always true. */
bool portdef_to_pfrule(const std::string &text, port_filter_rule &rule);
/** A set rule from a sequence, a range rule from a scalar; false for other nodes. */
bool portdef_to_pfrule(const YAML::Node &node, port_filter_rule &rule);
/** The value of the container's label name; null without container or label. */
const std::string *get_cont_label(const trovi_container_info *container, const std::string &name);

/**
 * A setting whose value is one rule list, read from the first document that
 * holds a non-empty list under its key. A list element that does not decode
 * ends the reading with a line in the configuration's error list; the rules
 * before it are kept. The list cannot be set from text.
 */
class object_filter_config_data : public configuration_unit
{
public:
	object_filter_config_data(const std::string &description, const std::string &key,
	                          const std::string &subkey = "",
	                          const std::string &subsubkey = "");

	std::string value_to_string() const override;
	std::string value_to_yaml() const override { return ""; }
	bool string_to_value(const std::string &value) override;
	void init(const yaml_configuration &raw_config) override;
	void post_init() override {}

	const std::vector<filter_rule> &get_value() const { return m_data; }

private:
	std::vector<filter_rule> m_data;
};
} // namespace object_filter_config

namespace YAML
{
template <> struct convert<object_filter_config::port_filter_rule>
{
	static bool decode(const Node &node, object_filter_config::port_filter_rule &rule);
};
template <> struct convert<object_filter_config::rule_config>
{
	static bool decode(const Node &node, object_filter_config::rule_config &config);
};
template <> struct convert<object_filter_config::filter_rule>
{
	static bool decode(const Node &node, object_filter_config::filter_rule &rule);
};
} // namespace YAML
