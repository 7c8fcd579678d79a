#pragma once

#include <json/json.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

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
 * One result of the check runner, as far as the Prometheus target pruning
 * reads it: whether it is a Prometheus result and until when it is current.
 */
class app_check_data
{
public:
	enum check_type : int32_t
	{
		APPCHECK = 0,
		PROMETHEUS = 1,
	};

	app_check_data() = default;
	app_check_data(int32_t type, uint64_t expiration_ts)
	    : m_type(type), m_expiration_ts(expiration_ts)
	{
	}

	int32_t type() const { return m_type; }
	/** Seconds since the epoch until which the result is current. */
	uint64_t expiration_ts() const { return m_expiration_ts; }

private:
	int32_t m_type = APPCHECK;
	uint64_t m_expiration_ts = 0;
};

/** The runner's latest results by pid and check name. */
using app_check_results_t =
    std::unordered_map<int, std::map<std::string, std::shared_ptr<app_check_data>>>;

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
