// Application checks: the definitions the check runner runs against
// matching processes, the record of one matched process as sent to the
// runner, the orchestrator values some checks need, and the runner's results
// with their export into the sample.
#pragma once

#include "mesos/mesos_auth.h"

#include <json/json.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class metric_limits;
class thread_analyzer_info;

namespace tavrixproto
{
class app_check;
}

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

	/**
	 * Whether the thread's process matches: substring tests on the command
	 * name, the executable, a listening port and the arguments, all that are
	 * set must hold. A definition without patterns matches nothing.
	 */
	bool match(thread_analyzer_info *tinfo) const;
	/** The definition as the runner receives it; patterns and the enabled flag stay here. */
	Json::Value to_json() const;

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
 * Extra values for the runner that the checks of an orchestrator's own
 * processes need. Shared by every process record it is attached to.
 */
class app_process_conf_vals
{
public:
	virtual ~app_process_conf_vals() = default;
	virtual Json::Value vals() = 0;
};

/** Where and how a Mesos check reaches the Mesos API: a token, the URL and the credentials. */
class mesos_conf_vals : public app_process_conf_vals
{
public:
	using credentials = std::pair<std::string, std::string>;

	/** Logs in to login_host at once when a login user is set; throws for an unreadable url. */
	mesos_conf_vals(const credentials &login_creds, const credentials &creds,
	                const std::string &url, const std::string &login_host);

	/** Renews an old token first; the object carries secrets and is never logged. */
	Json::Value vals() override;

private:
	const credentials &m_creds;
	std::string m_url;
	mesos_auth m_auth;
};

/** Where and how the Marathon check reaches the Marathon API. */
class marathon_conf_vals : public app_process_conf_vals
{
public:
	using credentials = std::pair<std::string, std::string>;

	marathon_conf_vals(const credentials &login_creds, const credentials &creds,
	                   const std::string &url, const std::string &login_host);

	/** Renews an old token first; the object carries secrets and is never logged. */
	Json::Value vals() override;

private:
	const credentials &m_creds;
	mesos_auth m_auth;
	std::string m_scheme;
	std::string m_url;
};

/** One process matched by a check, as handed to the runner. */
class app_process
{
public:
	app_process(const app_check &check, thread_analyzer_info *tinfo);

	void set_conf_vals(std::shared_ptr<app_process_conf_vals> &conf_vals);
	bool is_solr() const;
	/** The request object; its "conf_vals" may hold secrets: send it, never log it. */
	Json::Value to_json() const;

	int pid() const { return m_pid; }
	int vpid() const { return m_vpid; }
	const std::set<uint16_t> &ports() const { return m_ports; }
	const app_check &check() const { return m_check; }
	uint16_t solr_port() const { return m_solr_port; }

private:
	/** The port of the first "-Djetty.port=N" argument; 0 unless N is 1 to 65535. */
	void get_port_from_cmd(thread_analyzer_info *tinfo);

	int m_pid;
	int m_vpid;
	std::set<uint16_t> m_ports;
	app_check m_check;
	std::shared_ptr<app_process_conf_vals> m_conf_vals;
	uint16_t m_solr_port = 0;
};

/** One metric of a runner result. */
class app_metric
{
public:
	/** Numbered as the sample's metric types. */
	enum class type_t
	{
		GAUGE = 1,
		RATE = 2,
		BUCKETS = 3,
		PROMETHEUS_RAW = 4,
	};
	/** Numbered as the sample's Prometheus types. */
	enum class prometheus_type_t
	{
		INVALID = 0,
		COUNTER = 1,
		GAUGE = 2,
		HISTOGRAM = 3,
		SUMMARY = 4,
		UNKNOWN = 5,
	};

	/** The runner's type codes. */
	static const std::unordered_map<std::string, std::pair<type_t, prometheus_type_t>>
	    metric_type_mapping;

	/** Throws Json::LogicError for a value that is no number (nor "NaN" where allowed). */
	explicit app_metric(const Json::Value &entry);

	/** Fills an app_metric or a prom_metric message. */
	template <typename proto_t> void to_protobuf(proto_t *proto) const;

	const std::string &name() const { return m_name; }
	double value() const { return m_value; }
	type_t type() const { return m_type; }
	prometheus_type_t prometheus_type() const { return m_prometheus_type; }
	const std::map<std::string, std::string> &tags() const { return m_tags; }
	const std::map<std::string, uint64_t> &buckets() const { return m_buckets; }

private:
	std::string m_name;
	double m_value = 0;
	type_t m_type = type_t::GAUGE;
	prometheus_type_t m_prometheus_type = prometheus_type_t::INVALID;
	std::map<std::string, std::string> m_tags;
	std::map<std::string, uint64_t> m_buckets;
};

/** One service check of a runner result. */
class app_service_check
{
public:
	explicit app_service_check(const Json::Value &entry);

	/** As a metric: 1.0 when OK, else 0.0. */
	template <typename proto_t> void to_protobuf_as_metric(proto_t *proto) const;
	void to_protobuf(tavrixproto::app_check *proto) const;

	uint32_t status() const { return m_status; }
	const std::map<std::string, std::string> &tags() const { return m_tags; }
	const std::string &name() const { return m_name; }
	const std::string &message() const { return m_message; }

private:
	uint32_t m_status = 0;
	std::map<std::string, std::string> m_tags;
	std::string m_name;
	std::string m_message;
};

/**
 * One runner result for one process and check, filtered by the custom
 * metric filter at parse time. Immutable once built.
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
	/**
	 * Parses one reply; a null filter lets every name through. Throws
	 * Json::LogicError for a value of the wrong type.
	 */
	app_check_data(const Json::Value &reply, const std::shared_ptr<metric_limits> &limits);

	/**
	 * Appends the metrics, then the service checks as metrics, to an
	 * app_info or a prometheus_info while budget lasts; returns how many.
	 */
	template <typename proto_t>
	uint32_t to_protobuf(proto_t *proto, uint32_t &budget, uint32_t limit) const;

	/** Set by the runner client when it stores the result. */
	void set_type(int32_t type) { m_type = type; }
	int32_t type() const { return m_type; }
	int pid() const { return m_pid; }
	const std::string &name() const { return m_process_name; }
	const std::vector<app_metric> &metrics() const { return m_metrics; }
	const std::vector<app_service_check> &service_checks() const { return m_service_checks; }
	/** Seconds since the epoch until which the result is current. */
	uint64_t expiration_ts() const { return m_expiration_ts; }
	uint32_t total_metrics() const { return m_total_metrics; }

private:
	int32_t m_type = APPCHECK;
	int m_pid = 0;
	std::string m_process_name;
	std::vector<app_metric> m_metrics;
	std::vector<app_service_check> m_service_checks;
	uint64_t m_expiration_ts = 0;
	uint32_t m_total_metrics = 0;
};

/** The runner's latest results by pid and check name. */
using app_check_results_t =
    std::unordered_map<int, std::map<std::string, std::shared_ptr<app_check_data>>>;

/**
 * A YAML subtree as JSON: maps become objects, sequences arrays, scalars an
 * integer, a double, a boolean or a string (the first that reads); empty
 * maps and sequences become null. Raises YAML::Exception past 100,000
 * values or 100 levels (aliases count at every use).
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
