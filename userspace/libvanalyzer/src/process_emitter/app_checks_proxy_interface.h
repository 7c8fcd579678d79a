// The analyzer's channel to the application-check runner, implemented by
// the embedding application: it sends the runner the checks and scrape
// targets to run, reads its answers and keeps the latest results, which the
// runner's receiving side writes and the analyzer reads under one mutex.
#pragma once

#include "limits/custom_metric_stats.h"
#include "settings/app_check.h"
#include "utils/trovi_mutex.h"

#include <cstdint>
#include <string>
#include <vector>

class app_process;
class prometheus_conf;
struct prom_process;

/** The runner's latest results, reached only under their own mutex. */
using guarded_app_check_results = libtrovi::Mutex<app_check_results_t>;

class app_checks_proxy_interface : public custom_metric_stats
{
public:
	~app_checks_proxy_interface() override = default;

	/** The runner holds results for the process. */
	virtual bool pid_has_metrics(int pid) const = 0;
	/** The runner's Prometheus results of the process are still current at now_s. */
	virtual bool prom_metrics_current(int pid, uint64_t now_s) const = 0;
	/** The runner's results of that check of the process are still current at now_s. */
	virtual bool app_metrics_current(int pid, uint64_t now_s,
	                                 const std::string &check) const = 0;
	/** The latest results by pid and check name; lock their mutex to read them. */
	virtual guarded_app_check_results &get_results() = 0;
	/** Asks the runner to run the checks and scrapes. */
	virtual void send_get_metrics_cmd(const std::vector<app_process> &processes,
	                                  const std::vector<prom_process> &prom_procs,
	                                  const prometheus_conf &conf) = 0;
	/** Reads the runner's new answers. */
	virtual void refresh_metrics(uint64_t now_s, bool all) = 0;
};
