#pragma once

#include "features/feature_base.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace libvanalyzer
{

/**
 * The security feature ("secure") and the settings of the security
 * components: policy files, report intervals, policy-event rate, compliance
 * tasks and the Kubernetes audit server. A process-wide singleton made at
 * static initialisation; when the feature is on, initialize() marks the
 * agent's tags and logs the settings in force.
 */
class security_config final : public feature_base
{
public:
	/** Inline: the analyzer asks it with every event that has an infrastructure state. */
	static security_config &instance() { return *c_security_config; }

	bool initialize() override;
	/** Tells every listener, after the change. */
	void set_enabled(bool enabled) override;
	/** A listener of the feature's switch, until removed by its token. */
	uint64_t add_enabled_listener(std::function<void()> listener);
	void remove_enabled_listener(uint64_t token);
	void generate_status_log() const;

	std::string get_policies_file() const;
	void set_policies_file(const std::string &file);
	std::string get_policies_v2_file() const;
	void set_policies_v2_file(const std::string &file);
	std::string get_baselines_file() const;
	void set_baselines_file(const std::string &file);
	uint64_t get_report_interval_ns() const;
	void set_report_interval_ns(uint64_t interval);
	uint64_t get_throttled_report_interval_ns() const;
	void set_throttled_report_interval_ns(uint64_t interval);
	uint64_t get_actions_poll_interval_ns() const;
	uint64_t get_compliance_throttle_expiry_poll_interval_minutes() const;
	double get_policy_events_rate() const;
	uint64_t get_policy_events_max_burst() const;
	bool get_send_monitor_events() const;
	std::string get_default_compliance_schedule() const;
	bool get_send_compliance_events() const;
	bool get_send_compliance_results() const;
	bool get_include_desc_in_compliance_results() const;
	uint64_t get_compliance_refresh_interval() const;
	std::string get_compliance_kube_bench_variant() const;
	bool get_compliance_send_failed_results() const;
	bool get_compliance_save_temp_files() const;
	bool get_k8s_audit_server_enabled() const;
	void set_k8s_audit_server_enabled(bool enabled);
	uint64_t get_k8s_audit_server_refresh_interval() const;
	std::string get_k8s_audit_server_url() const;
	uint16_t get_k8s_audit_server_port() const;
	bool get_k8s_audit_server_tls_enabled() const;
	std::string get_k8s_audit_server_x509_cert_file() const;
	std::string get_k8s_audit_server_x509_key_file() const;
	const std::vector<std::string> &get_k8s_audit_server_path_uris() const;

	security_config();

private:
	static security_config *c_security_config;
	std::vector<std::pair<uint64_t, std::function<void()>>> m_enabled_listeners;
	uint64_t m_next_listener = 0;
};

} // namespace libvanalyzer
