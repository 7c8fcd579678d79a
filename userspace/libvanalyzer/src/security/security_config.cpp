#include "security/security_config.h"

#include "config/configuration_manager.h"
#include "config/type_config.h"
#include "logging/log_sink.h"

#include <Poco/NumberFormatter.h>
#include <common.pb.h>

#include <algorithm>

namespace
{
log_sink s_log(__FILE__, "");

template <typename T>
type_config_ptr<T> hidden_unit(const T &value, const std::string &description,
                               const std::string &subkey)
{
	return type_config_builder<T>(value, description, "security", subkey, "").hidden().build();
}

const auto c_policies_file =
    hidden_unit<std::string>("", "Security policies file", "policies_file");
const auto c_policies_v2_file =
    hidden_unit<std::string>("", "Security policies v2 file", "policies_v2_file");
const auto c_baselines_file =
    hidden_unit<std::string>("", "Security policies file", "baselines_file");
const auto c_report_interval =
    hidden_unit<uint64_t>(1000000000, "Security report interval in nanoseconds", "report_interval");
const auto c_throttled_report_interval = hidden_unit<uint64_t>(
    10000000000, "Throttled security report interval in nanoseconds", "throttled_report_interval");
const auto c_actions_poll_interval = hidden_unit<uint64_t>(
    100000000, "Actions poll interval in nanoseconds", "actions_poll_interval_ns");
const auto c_compliance_throttle_expiry_poll_interval =
    type_config_builder<uint64_t>(
        15, "Interval in minutes to check entries in compliance thottle list for expiry",
        "compliance_throttle_expiry_poll_interval_minutes", "", "")
        .min(1)
        .max(60)
        .build();
const auto c_policy_events_rate =
    hidden_unit<double>(0.5, "Policy events rate", "policy_events_rate");
const auto c_policy_events_max_burst =
    hidden_unit<uint64_t>(50, "Policy events maximum burst", "policy_events_max_burst");
const auto c_send_monitor_events =
    hidden_unit<bool>(false, "Send monitor events?", "send_monitor_events");
const auto c_default_compliance_schedule =
    hidden_unit<std::string>("", "Default compliance schedule", "default_compliance_schedule");
const auto c_send_compliance_events =
    hidden_unit<bool>(false, "Send compliance events?", "send_compliance_events");
const auto c_send_compliance_results =
    hidden_unit<bool>(true, "Send compliance results?", "send_compliance_results");
const auto c_include_desc_compliance_results =
    hidden_unit<bool>(true, "Send compliance results?", "include_desc_compliance_results");
const auto c_compliance_refresh_interval = hidden_unit<uint64_t>(
    120000000000, "Compliance refresh interval", "compliance_refresh_interval");
const auto c_compliance_kube_bench_variant =
    hidden_unit<std::string>("", "Kube bench variant", "compliance_kube_bench_variant");
const auto c_compliance_send_failed_results =
    hidden_unit<bool>(true, "Send failed compliance results?", "compliance_send_failed_results");
const auto c_compliance_save_temp_files =
    hidden_unit<bool>(false, "Save temp compliance files?", "compliance_save_temp_files");
const auto c_k8s_audit_server_enabled =
    hidden_unit<bool>(true, "Kubernetes audit server enabled?", "k8s_audit_server_enabled");
const auto c_k8s_audit_server_refresh_interval = hidden_unit<uint64_t>(
    120000000000, "Kubernetes audit server refresh interval", "k8s_audit_server_refresh_interval");
const auto c_k8s_audit_server_url =
    hidden_unit<std::string>("0.0.0.0", "Kubernetes audit server url", "k8s_audit_server_url");
const auto c_k8s_audit_server_port =
    hidden_unit<uint16_t>(7765, "Kubernetes audit server port", "k8s_audit_server_port");
const auto c_k8s_audit_server_tls_enabled = hidden_unit<bool>(
    false, "Kubernetes audit server TLS enabled?", "k8s_audit_server_tls_enabled");
const auto c_k8s_audit_server_x509_cert_file = hidden_unit<std::string>(
    "", "Kubernetes audit server x509 certificate file", "k8s_audit_server_x509_cert_file");
const auto c_k8s_audit_server_x509_key_file = hidden_unit<std::string>(
    "", "Kubernetes audit server x509 key file", "k8s_audit_server_x509_key_file");
const auto c_k8s_audit_server_path_uris = hidden_unit<std::vector<std::string>>(
    {"/k8s_audit", "/k8s-audit"}, "Kubernetes audit server path uris",
    "k8s_audit_server_path_uris");

const char *const c_secure_tag = "velmor_secure.enabled:true";

void info(const std::string &text)
{
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, text);
}

std::string will(bool yes, const char *what)
{
	return std::string("Will ") + (yes ? "" : "not ") + what;
}

} // namespace

namespace libvanalyzer
{

security_config *security_config::c_security_config = new security_config();

security_config::security_config()
    : feature_base(SECURE, &tavrixproto::feature_status::set_secure_enabled,
                   {DRIVER, FULL_SYSCALLS})
{
}

void security_config::set_enabled(bool enabled)
{
	feature_base::set_enabled(enabled);
	for(const auto &listener : m_enabled_listeners)
	{
		listener.second();
	}
}

uint64_t security_config::add_enabled_listener(std::function<void()> listener)
{
	m_enabled_listeners.emplace_back(++m_next_listener, std::move(listener));
	return m_next_listener;
}

void security_config::remove_enabled_listener(uint64_t token)
{
	m_enabled_listeners.erase(
	    std::remove_if(m_enabled_listeners.begin(), m_enabled_listeners.end(),
	                   [token](const auto &listener) { return listener.first == token; }),
	    m_enabled_listeners.end());
}

bool security_config::initialize()
{
	auto *tags = configuration_manager::instance()->get_mutable_config<std::string>("tags");
	if(tags != nullptr)
	{
		std::string value = tags->get_value();
		if(!value.empty())
		{
			value += ",";
		}
		tags->set(value + c_secure_tag);
	}
	generate_status_log();
	return true;
}

void security_config::generate_status_log() const
{
	if(!s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		return;
	}
	if(!get_default_compliance_schedule().empty())
	{
		info("When not otherwise specified, will run compliance tasks with schedule: " +
		     get_default_compliance_schedule());
	}
	if(!get_enabled())
	{
		return;
	}
	info("Security Features: Enabled");
	if(!get_policies_v2_file().empty())
	{
		info("Using security policies v2 file: " + get_policies_v2_file());
	}
	else if(!get_policies_file().empty())
	{
		info("Using security policies file: " + get_policies_file());
	}
	if(!get_baselines_file().empty())
	{
		info("Using security baselines file: " + get_baselines_file());
	}
	info("Security Report Interval (ms)" + std::to_string(get_report_interval_ns() / 1000000));
	info("Security Throttled Report Interval (ms)" +
	     std::to_string(get_throttled_report_interval_ns() / 1000000));
	info("Security Actions Poll Interval (ms)" +
	     std::to_string(get_actions_poll_interval_ns() / 1000000));
	info("Policy events rate: " + Poco::NumberFormatter::format(get_policy_events_rate()));
	info("Policy events max burst: " + std::to_string(get_policy_events_max_burst()));
	info(will(get_send_monitor_events(), "send velmor monitor events when policies trigger"));
	info(will(get_send_compliance_events(), "send compliance events"));
	info(will(get_send_compliance_results(), "send compliance results"));
	info("Will check for new compliance tasks to run every " +
	     std::to_string(get_compliance_refresh_interval() / 1000000000) + " seconds");
	info("Increased statsd metric limit by 100 for compliance tasks");
	if(!get_compliance_kube_bench_variant().empty())
	{
		info("Will force kube-bench compliance check to run " +
		     get_compliance_kube_bench_variant() + " variant");
	}
	info(will(get_compliance_save_temp_files(),
	          "keep temporary files for compliance tasks on disk"));
	if(get_k8s_audit_server_enabled())
	{
		info("K8s Audit Server configured");
		info(std::string("K8s Audit Server tls enabled:  ") +
		     (get_k8s_audit_server_tls_enabled() ? "1" : "0"));
		info("K8s Audit Server URL:  " + get_k8s_audit_server_url());
		info("K8s Audit Server port: " + std::to_string(get_k8s_audit_server_port()));
		info("K8s Audit Server path uris: " +
		     c_k8s_audit_server_path_uris->value_to_string());
		if(get_k8s_audit_server_tls_enabled())
		{
			info("K8s Audit Server X509 crt file: " +
			     get_k8s_audit_server_x509_cert_file());
			info("K8s Audit Server X509 key file: " +
			     get_k8s_audit_server_x509_key_file());
		}
	}
}

std::string security_config::get_policies_file() const
{
	return c_policies_file->get_value();
}
void security_config::set_policies_file(const std::string &file)
{
	c_policies_file->set(file);
}
std::string security_config::get_policies_v2_file() const
{
	return c_policies_v2_file->get_value();
}
void security_config::set_policies_v2_file(const std::string &file)
{
	c_policies_v2_file->set(file);
}
std::string security_config::get_baselines_file() const
{
	return c_baselines_file->get_value();
}
void security_config::set_baselines_file(const std::string &file)
{
	c_baselines_file->set(file);
}
uint64_t security_config::get_report_interval_ns() const
{
	return c_report_interval->get_value();
}
void security_config::set_report_interval_ns(uint64_t interval)
{
	c_report_interval->set(interval);
}
uint64_t security_config::get_throttled_report_interval_ns() const
{
	return c_throttled_report_interval->get_value();
}
void security_config::set_throttled_report_interval_ns(uint64_t interval)
{
	c_throttled_report_interval->set(interval);
}
uint64_t security_config::get_actions_poll_interval_ns() const
{
	return c_actions_poll_interval->get_value();
}
uint64_t security_config::get_compliance_throttle_expiry_poll_interval_minutes() const
{
	return c_compliance_throttle_expiry_poll_interval->get_value();
}
double security_config::get_policy_events_rate() const
{
	return c_policy_events_rate->get_value();
}
uint64_t security_config::get_policy_events_max_burst() const
{
	return c_policy_events_max_burst->get_value();
}
bool security_config::get_send_monitor_events() const
{
	return c_send_monitor_events->get_value();
}
std::string security_config::get_default_compliance_schedule() const
{
	return c_default_compliance_schedule->get_value();
}
bool security_config::get_send_compliance_events() const
{
	return c_send_compliance_events->get_value();
}
bool security_config::get_send_compliance_results() const
{
	return c_send_compliance_results->get_value();
}
bool security_config::get_include_desc_in_compliance_results() const
{
	return c_include_desc_compliance_results->get_value();
}
uint64_t security_config::get_compliance_refresh_interval() const
{
	return c_compliance_refresh_interval->get_value();
}
std::string security_config::get_compliance_kube_bench_variant() const
{
	return c_compliance_kube_bench_variant->get_value();
}
bool security_config::get_compliance_send_failed_results() const
{
	return c_compliance_send_failed_results->get_value();
}
bool security_config::get_compliance_save_temp_files() const
{
	return c_compliance_save_temp_files->get_value();
}
bool security_config::get_k8s_audit_server_enabled() const
{
	return c_k8s_audit_server_enabled->get_value();
}
void security_config::set_k8s_audit_server_enabled(bool enabled)
{
	c_k8s_audit_server_enabled->set(enabled);
}
uint64_t security_config::get_k8s_audit_server_refresh_interval() const
{
	return c_k8s_audit_server_refresh_interval->get_value();
}
std::string security_config::get_k8s_audit_server_url() const
{
	return c_k8s_audit_server_url->get_value();
}
uint16_t security_config::get_k8s_audit_server_port() const
{
	return c_k8s_audit_server_port->get_value();
}
bool security_config::get_k8s_audit_server_tls_enabled() const
{
	return c_k8s_audit_server_tls_enabled->get_value();
}
std::string security_config::get_k8s_audit_server_x509_cert_file() const
{
	return c_k8s_audit_server_x509_cert_file->get_value();
}
std::string security_config::get_k8s_audit_server_x509_key_file() const
{
	return c_k8s_audit_server_x509_key_file->get_value();
}
const std::vector<std::string> &security_config::get_k8s_audit_server_path_uris() const
{
	return c_k8s_audit_server_path_uris->get_value();
}

} // namespace libvanalyzer
