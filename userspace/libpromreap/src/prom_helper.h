#pragma once

#include "agent-prom.pb.h"
#include "config/type_config.h"

#include <cstdint>
#include <string>

struct promreap_conf;

/**
 * The scraping settings, their reconciliation once the configuration is
 * loaded, and the small routines every scraping class shares.
 */
namespace prom_helper
{
extern type_config<bool> c_use_promreap;
extern type_config<bool> c_prom_service_discovery;
extern type_config<std::string> c_promreap_sock;
extern type_config<bool> c_allow_bypass;
extern type_config<std::string> c_promreap_web_sock;
extern type_config<bool> c_promreap_web_enable;
extern type_config<int> c_promreap_connect_interval;
extern type_config<int> c_promreap_connect_delay;
extern type_config_ptr<bool> c_export_fastproto;
extern type_config<int> c_promreap_stats_log_interval;
extern type_config<bool> c_always_gather_stats;
extern type_config<bool> c_promreap_verbose;
extern type_config_ptr<bool> c_promreap_optimize_memory;
extern type_config_ptr<bool> c_promreap_enable_cache;
extern type_config<bool> c_promreap_emit_all;

/**
 * Turns off what the Prometheus settings do not allow: the companion
 * without Prometheus, the fast protocol without raw metrics; moves an
 * absolute Unix-socket address under root_dir.
 */
void validate_config(bool prometheus_enabled, const promreap_conf &conf,
                     const std::string &root_dir);

/**
 * The current value of "10s_flush_enable", which the feature manager
 * registers; should it be missing the answer is false, and the gap is
 * logged once.
 */
bool flush_10s_enabled();

/** The fast protocol together with the ten-second flush. */
bool can_use_metrics_request_callback();

/** MT_INVALID and MT_RAW are raw samples, every other type calculated. */
bool metric_type_is_raw(agent_promreap::Sample_LegacyMetricType type);

/**
 * Whole seconds from start_ns to end_ns, cut to 32 bits; 0 when the end is
 * earlier (the clock stepped back), so that no wrap expires anything.
 */
uint32_t elapsed_s(uint64_t start_ns, uint64_t end_ns);

constexpr uint64_t get_one_second_in_ns()
{
	return 1000000000ULL;
}

/** The value of the sample's first label named name, or empty. */
std::string get_label_value(const agent_promreap::Sample &sample, const std::string &name);

/** Sets the first label named name, or appends one. */
void set_label_value(google::protobuf::RepeatedPtrField<agent_promreap::Label> *labels,
                     const std::string &name, const std::string &value);
} // namespace prom_helper
