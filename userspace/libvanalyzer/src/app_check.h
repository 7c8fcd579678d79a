#pragma once

#include <json/json.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <string>

/**
 * One application check definition: a named probe that the check runner
 * runs against every process matching its pattern. A plain value type.
 */
class app_check
{
public:
	app_check() = default;

	const std::string &name() const { return m_name; }
	const std::string &module() const { return m_check_module; }
	bool enabled() const { return m_enabled; }
	bool log_errors() const { return m_log_errors; }
	bool retry() const { return m_retry; }
	int interval() const { return m_interval; }
	const std::string &comm_pattern() const { return m_comm_pattern; }
	const std::string &exe_pattern() const { return m_exe_pattern; }
	uint16_t port_pattern() const { return m_port_pattern; }
	const std::string &arg_pattern() const { return m_arg_pattern; }
	const Json::Value &conf() const { return m_conf; }

private:
	friend struct YAML::convert<app_check>;

	std::string m_comm_pattern;
	std::string m_exe_pattern;
	uint16_t m_port_pattern = 0;
	std::string m_arg_pattern;
	std::string m_name;
	std::string m_check_module;
	bool m_enabled = true;
	bool m_log_errors = true;
	bool m_retry = true;
	int m_interval = -1;
	Json::Value m_conf = Json::Value(Json::objectValue);
};

/**
 * A YAML subtree as JSON: maps become objects, sequences arrays, scalars
 * strings. Raises YAML::Exception past 100,000 values or 100 levels (aliases
 * count at every use).
 */
Json::Value yaml_to_json(const YAML::Node &node);

namespace YAML
{
template <> struct convert<app_check>
{
	/** False without a map holding a scalar "name"; a bad optional scalar throws. */
	static bool decode(const Node &node, app_check &check);
};
} // namespace YAML
