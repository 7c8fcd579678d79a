// Puts into each written process the freshest result of every application
// check that ran on a process of its program, under the flush's shared
// budgets for application-check and Prometheus metrics, and counts what was
// sent per process, per container and in total.
#pragma once

#include "process_emitter/metric_counts.h"
#include "settings/app_check.h"
#include "utils/trovi_mutex.h"

#include <cstdint>

class prometheus_conf;
class trovi_procinfo;
class trovi_threadinfo;

namespace tavrixproto
{
class metrics;
class process;
} // namespace tavrixproto

class app_check_emitter
{
public:
	using results_t = libtrovi::Mutex<app_check_results_t>;

	app_check_emitter(const results_t &results, uint32_t app_checks_limit,
	                  const prometheus_conf &prom_conf, metric_counts &app_checks_by_container,
	                  metric_counts &prometheus_by_container, uint64_t flush_time_ns);

	/** procinfo: the program's aggregate; tinfo: the process's main thread. */
	void emit_apps(trovi_procinfo &procinfo, trovi_threadinfo &tinfo,
	               tavrixproto::process &process, tavrixproto::metrics &metrics);
	void log_result() const;
	bool is_app_metrics_over_limit() const { return m_app_checks_budget == 0; }

private:
	const results_t &m_results;
	uint32_t m_app_checks_limit;
	uint32_t m_app_checks_budget;
	const prometheus_conf &m_prom_conf;
	uint32_t m_prometheus_budget;
	metric_counts &m_app_checks_by_container;
	metric_counts &m_prometheus_by_container;
	uint64_t m_flush_time_ns;
	uint32_t m_app_checks_sent = 0;
	uint32_t m_app_checks_filtered = 0;
	uint32_t m_app_checks_total = 0;
	uint32_t m_prometheus_sent = 0;
	uint32_t m_prometheus_filtered = 0;
	uint32_t m_prometheus_total = 0;
};
