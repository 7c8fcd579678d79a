// The sampling-ratio control: once a second it weighs the agent's own CPU
// load against its thresholds and asks the inspector for twice or half the
// ratio in force, and it watches the driver's overhead and, at the highest
// ratio, the agent's CPU, whose limits send the capture driverless. It
// asks; the analyzer keeps the ratio in force and confirms the asked one
// when the drop event arrives (or forces it). Owned by the analyzer; the
// inspector, event source and baseliner are the analyzer's and outlive it.
// Capture thread only.
#pragma once

#include "process/threshold_filter.h"

#include <cstdint>
#include <functional>

class sampling_context;
class trovi;
class trovi_baseliner;
class trovi_event_source;
struct trovi_proc_stat;

class sampling_ratio_control
{
public:
	/** The highest ratio asked for. */
	static constexpr uint64_t c_max_sampling_ratio = 128;

	/** force_sampling_ratio_one is asked before each adjustment; empty never forces 1. */
	sampling_ratio_control(trovi *inspector, trovi_event_source *event_source,
	                       trovi_baseliner *baseliner,
	                       std::function<bool()> force_sampling_ratio_one);

	/**
	 * One second's adjustment: my_cpuload is the agent's CPU (-1 before
	 * the first measurement), prev_flush_cpu_pct the flush's share of it
	 * and sampling_ratio the ratio in force.
	 */
	void adjust_sampling_ratio(sampling_context &context, double my_cpuload,
	                           double prev_flush_cpu_pct, uint64_t sampling_ratio,
	                           const trovi_proc_stat &proc_stat);

	/** The ratio last asked of the inspector, confirmed by its drop event. */
	uint32_t m_new_sampling_ratio = 1;
	uint64_t m_last_dropmode_switch_time = 0;
	uint32_t m_seconds_above_thresholds = 0;
	uint32_t m_seconds_below_thresholds = 0;
	threshold_filter<int64_t> m_driver_overhead_filter{"driver overhead", 0, 0, 0};
	threshold_filter<double> m_cpu_usage_filter{"agent cpu usage with sr=128", 0, 0, 0};

private:
	/** Counts value above the filter's threshold; at the limit the capture goes driverless. */
	template <typename T> void watch_threshold(threshold_filter<T> &filter, T value);
	void raise_sampling_ratio(sampling_context &context, uint64_t sampling_ratio);
	void lower_sampling_ratio(double cpus, double my_cpuload, uint64_t sampling_ratio,
	                          const trovi_proc_stat &proc_stat);

	trovi *m_inspector;
	trovi_event_source *m_event_source;
	trovi_baseliner *m_baseliner;
	std::function<bool()> m_force_sampling_ratio_one;
};
