// The analyzer's plain settings object: the values the application layer
// copies from the agent configuration before capture starts. The analyzer
// owns the one instance; its components read their settings from it.
// Credentials are held apart from the Mesos and Marathon addresses and put
// into them only when an address is asked for. No lock: filled on one thread
// before capture, then read on the capture thread.
#pragma once

#include "limits/user_configured_filter.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class user_event_filter_t;
namespace proc_filter
{
class conf;
class group_pctl_conf;
} // namespace proc_filter

class trovi_configuration
{
public:
	enum command_capture_mode_t
	{
		CM_TTY = 0,
		CM_SHELL_ANCESTOR = 1,
		CM_ALL = 2,
	};

	using credentials = std::pair<std::string, std::string>;

	trovi_configuration() = default;

	const std::string &get_version() const { return m_version; }
	void set_version(const std::string &version) { m_version = version; }

	/** Percentiles in percent (0 to 100); empty when none are configured. */
	const std::set<double> &get_percentiles() const { return m_percentiles; }
	std::shared_ptr<proc_filter::group_pctl_conf> get_group_pctl_conf() const
	{
		return m_group_pctl_conf;
	}
	/** The percentiles and which containers get them go together. */
	void set_percentiles(const std::set<double> &percentiles,
	                     const std::shared_ptr<proc_filter::group_pctl_conf> &group_pctl_conf);

	std::shared_ptr<proc_filter::conf> get_container_filter() const
	{
		return m_container_filter;
	}
	void set_container_filter(const std::shared_ptr<proc_filter::conf> &filter)
	{
		m_container_filter = filter;
	}

	bool get_go_k8s_user_events() const { return m_go_k8s_user_events; }
	void set_go_k8s_user_events(bool enabled) { m_go_k8s_user_events = enabled; }

	const std::string &get_log_dir() { return m_log_dir; }
	void set_log_dir(const std::string &dir) { m_log_dir = dir; }

	const std::set<std::string> &get_k8s_extensions() const { return m_k8s_extensions; }
	void set_k8s_extensions(const std::set<std::string> &extensions)
	{
		m_k8s_extensions = extensions;
	}
	const std::string &get_k8s_cluster_name() const { return m_k8s_cluster_name; }
	void set_k8s_cluster_name(const std::string &name) { m_k8s_cluster_name = name; }

	/**
	 * Stores text without its path (scheme, user information, host, port
	 * and query stay) into target; an empty text clears it. A text the URI
	 * class rejects is logged without its credentials and leaves target as
	 * it was.
	 */
	static void set_mesos_uri(std::string &target, const std::string &text);
	/** The address with the Mesos credentials put in when a Mesos user is set; throws on a bad
	 * address. */
	std::string get_mesos_uri(const std::string &text) const;
	std::string get_mesos_state_uri() const { return get_mesos_uri(m_mesos_state_uri); }
	void set_mesos_state_uri(const std::string &text)
	{
		set_mesos_uri(m_mesos_state_uri, text);
	}
	std::string get_mesos_state_original_uri() const
	{
		return get_mesos_uri(m_mesos_state_original_uri);
	}
	void set_mesos_state_original_uri(const std::string &text)
	{
		set_mesos_uri(m_mesos_state_original_uri, text);
	}

	/**
	 * Rewrites the stored addresses in place with the Marathon credentials
	 * put in (when a Marathon user is set) and returns them; empty elements
	 * stay empty. Writes through a constant object: not beside other readers.
	 */
	const std::vector<std::string> &get_marathon_uris() const;
	/** Every non-empty element must be a valid URI; otherwise throws and keeps the list. */
	void set_marathon_uris(const std::vector<std::string> &uris);

	bool get_mesos_autodetect_enabled() const { return m_mesos_autodetect_enabled; }
	void set_mesos_autodetect_enabled(bool enabled) { m_mesos_autodetect_enabled = enabled; }
	int32_t get_mesos_timeout_ms() const { return m_mesos_timeout_ms; }
	void set_mesos_timeout_ms(int32_t timeout_ms) { m_mesos_timeout_ms = timeout_ms; }
	bool get_mesos_follow_leader() const { return m_mesos_follow_leader; }
	void set_mesos_follow_leader(bool follow) { m_mesos_follow_leader = follow; }
	bool get_marathon_follow_leader() const { return m_marathon_follow_leader; }
	void set_marathon_follow_leader(bool follow) { m_marathon_follow_leader = follow; }

	/** (user, password) pairs. */
	const credentials &get_mesos_credentials() const { return m_mesos_credentials; }
	void set_mesos_credentials(const credentials &creds) { m_mesos_credentials = creds; }
	const credentials &get_marathon_credentials() const { return m_marathon_credentials; }
	void set_marathon_credentials(const credentials &creds) { m_marathon_credentials = creds; }
	const credentials &get_dcos_enterprise_credentials() const
	{
		return m_dcos_enterprise_credentials;
	}
	void set_dcos_enterprise_credentials(const credentials &creds)
	{
		m_dcos_enterprise_credentials = creds;
	}

	const std::set<std::string> &get_marathon_skip_labels() const
	{
		return m_marathon_skip_labels;
	}
	void set_marathon_skip_labels(const std::set<std::string> &labels)
	{
		m_marathon_skip_labels = labels;
	}

	bool get_curl_debug() const { return m_curl_debug; }
	void set_curl_debug(bool enabled) { m_curl_debug = enabled; }

	bool get_executed_commands_capture_enabled() const
	{
		return m_executed_commands_capture_enabled;
	}
	void set_executed_commands_capture_enabled(bool enabled)
	{
		m_executed_commands_capture_enabled = enabled;
	}
	command_capture_mode_t get_command_lines_capture_mode() const
	{
		return m_command_lines_capture_mode;
	}
	void set_command_lines_capture_mode(command_capture_mode_t mode)
	{
		m_command_lines_capture_mode = mode;
	}
	bool get_command_lines_include_container_healthchecks() const
	{
		return m_command_lines_include_container_healthchecks;
	}
	void set_command_lines_include_container_healthchecks(bool enabled)
	{
		m_command_lines_include_container_healthchecks = enabled;
	}
	std::set<std::string> get_command_lines_valid_ancestors() const
	{
		return m_command_lines_valid_ancestors;
	}
	void set_command_lines_valid_ancestors(const std::set<std::string> &names)
	{
		m_command_lines_valid_ancestors = names;
	}
	/** Whole, case-sensitive names. */
	bool is_command_lines_valid_ancestor(const std::string &name) const
	{
		return m_command_lines_valid_ancestors.count(name) != 0;
	}

	bool get_capture_tvagent_events() const { return m_capture_tvagent_events; }
	void set_capture_tvagent_events(bool enabled) { m_capture_tvagent_events = enabled; }

	/** Length to which protocol keys (URLs, statements) are cut. */
	uint32_t get_protocols_truncation_size() const { return m_protocols_truncation_size; }
	void set_protocols_truncation_size(uint32_t size) { m_protocols_truncation_size = size; }

	std::shared_ptr<user_event_filter_t> get_k8s_event_filter() const
	{
		return m_k8s_event_filter;
	}
	void set_k8s_event_filter(const std::shared_ptr<user_event_filter_t> &filter)
	{
		m_k8s_event_filter = filter;
	}
	std::shared_ptr<user_event_filter_t> get_docker_event_filter() const
	{
		return m_docker_event_filter;
	}
	void set_docker_event_filter(const std::shared_ptr<user_event_filter_t> &filter)
	{
		m_docker_event_filter = filter;
	}
	std::shared_ptr<user_event_filter_t> get_containerd_event_filter() const
	{
		return m_containerd_event_filter;
	}
	void set_containerd_event_filter(const std::shared_ptr<user_event_filter_t> &filter)
	{
		m_containerd_event_filter = filter;
	}

	std::vector<user_configured_filter> get_mounts_filter() const { return m_mounts_filter; }
	void set_mounts_filter(const std::vector<user_configured_filter> &filter)
	{
		m_mounts_filter = filter;
	}
	uint32_t get_mounts_limit_size() const { return m_mounts_limit_size; }
	void set_mounts_limit_size(uint32_t size) { m_mounts_limit_size = size; }

	bool get_detect_stress_tools() const { return m_detect_stress_tools; }
	void set_detect_stress_tools(bool enabled) { m_detect_stress_tools = enabled; }

	/** Tracepoint hits per interval, and for how many consecutive checks. */
	const std::pair<int64_t, uint32_t> &get_tracepoint_hits_threshold() const
	{
		return m_tracepoint_hits_threshold;
	}
	void set_tracepoint_hits_threshold(int64_t threshold, uint32_t count)
	{
		m_tracepoint_hits_threshold = {threshold, count};
	}
	/** The agent's CPU percentage per CPU at the largest sampling ratio, and the count. */
	const std::pair<double, uint32_t> &get_cpu_max_sr_threshold() const
	{
		return m_cpu_max_sr_threshold;
	}
	void set_cpu_max_sr_threshold(double threshold, uint32_t count)
	{
		m_cpu_max_sr_threshold = {threshold, count};
	}

	/** Command names whose /proc socket tables are read too. */
	const std::set<std::string> &get_procfs_scan_procs() { return m_procfs_scan_procs; }
	/** Replaces the set and logs each name. */
	void set_procfs_scan_procs(const std::set<std::string> &names);

	const std::string &get_machine_id() const { return m_machine_id; }
	void set_machine_id(const std::string &machine_id) { m_machine_id = machine_id; }
	const std::string &get_customer_id() const { return m_customer_id; }
	void set_customer_id(const std::string &customer_id) { m_customer_id = customer_id; }

private:
	std::string m_machine_id = "<NA>";
	std::string m_customer_id = "<NA>";
	std::string m_version;
	std::set<double> m_percentiles;
	std::shared_ptr<proc_filter::group_pctl_conf> m_group_pctl_conf;
	std::shared_ptr<proc_filter::conf> m_container_filter;
	bool m_go_k8s_user_events = false;
	std::string m_log_dir;
	std::set<std::string> m_k8s_extensions;
	std::string m_k8s_cluster_name;
	std::string m_mesos_state_uri;
	std::string m_mesos_state_original_uri;
	mutable std::vector<std::string> m_marathon_uris;
	bool m_mesos_autodetect_enabled = true;
	int32_t m_mesos_timeout_ms = 10000;
	bool m_mesos_follow_leader = false;
	bool m_marathon_follow_leader = false;
	credentials m_mesos_credentials;
	credentials m_marathon_credentials;
	credentials m_dcos_enterprise_credentials;
	std::set<std::string> m_marathon_skip_labels;
	bool m_curl_debug = false;
	bool m_executed_commands_capture_enabled = false;
	command_capture_mode_t m_command_lines_capture_mode = CM_TTY;
	bool m_command_lines_include_container_healthchecks = false;
	std::set<std::string> m_command_lines_valid_ancestors;
	bool m_capture_tvagent_events = false;
	uint32_t m_protocols_truncation_size = 512;
	std::shared_ptr<user_event_filter_t> m_k8s_event_filter;
	std::shared_ptr<user_event_filter_t> m_docker_event_filter;
	std::shared_ptr<user_event_filter_t> m_containerd_event_filter;
	std::vector<user_configured_filter> m_mounts_filter;
	uint32_t m_mounts_limit_size = 15;
	bool m_detect_stress_tools = false;
	std::pair<int64_t, uint32_t> m_tracepoint_hits_threshold = {2000000, 5};
	std::pair<double, uint32_t> m_cpu_max_sr_threshold = {20.0, 5};
	std::set<std::string> m_procfs_scan_procs;
};
