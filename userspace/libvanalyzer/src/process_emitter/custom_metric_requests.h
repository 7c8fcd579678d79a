// The flush's custom-metric probes and requests: the probe of a live main
// thread (its listening ports, a Java process's root, its application
// checks and Prometheus targets) and, after the aggregation, the requests
// for the next round of Java, application-check and Prometheus metrics.
// Owned by the analyzer core, whose program aggregation calls it; it owns
// nothing but links to the core's collaborators, read at each call (a test
// may replace them). Capture thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class app_checks_proxy_interface;
class app_process;
class custom_metric_targets;
class jmx_state;
class promreap;
class thread_analyzer_info;
class tracer_emitter;
class trovi;
class trovi_configuration;
class trovi_procfs_parser;
struct prom_process;

class custom_metric_requests
{
public:
	struct links
	{
		trovi *inspector;
		const uint64_t &prev_flush_time_ns;
		const std::unique_ptr<trovi_configuration> &configuration;
		/** Made when the capture starts: null before. */
		const std::unique_ptr<trovi_procfs_parser> &procfs_parser;
		const std::unique_ptr<jmx_state> &jmx;
		const std::unique_ptr<custom_metric_targets> &metric_targets;
		const std::shared_ptr<app_checks_proxy_interface> &app_checks_proxy;
		const std::shared_ptr<promreap> &prom;
	};

	explicit custom_metric_requests(links links);

	// The probes of a live main thread: ports, Java root, application checks
	// and Prometheus targets.
	void probe_process(thread_analyzer_info *tinfo, thread_analyzer_info *representative,
	                   std::vector<thread_analyzer_info *> &java_processes,
	                   std::vector<app_process> &app_processes,
	                   std::vector<prom_process> &prom_processes);
	/** The requests for the next round of Java, application-check and Prometheus metrics. */
	void send_metric_requests(const tracer_emitter &span,
	                          const std::vector<thread_analyzer_info *> &java_processes,
	                          const std::vector<app_process> &app_processes,
	                          std::vector<prom_process> &prom_processes);

private:
	trovi *const m_inspector;
	const uint64_t &m_prev_flush_time_ns;
	const std::unique_ptr<trovi_configuration> &m_configuration;
	const std::unique_ptr<trovi_procfs_parser> &m_procfs_parser;
	const std::unique_ptr<jmx_state> &m_jmx;
	const std::unique_ptr<custom_metric_targets> &m_metric_targets;
	const std::shared_ptr<app_checks_proxy_interface> &m_app_checks_proxy;
	const std::shared_ptr<promreap> &m_promreap;
};
