#include "sampling/sampling_ratio_control.h"

#include "config/type_config.h"
#include "event_source/trovi_event_source.h"
#include "features/feature_manager.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "procfs/procfs_parser.h"
#include "sampling/sampling_context.h"
#include "security/baseliner.h"
#include "security/security_config.h"
#include "settings/analyzer_core_settings.h"

#include <algorithm>
#include <utility>

namespace
{
log_sink s_log(__FILE__, "");

type_config_ptr<uint32_t> threshold_setting(uint32_t value, const char *description,
                                            const char *subkey)
{
	return type_config_builder<uint32_t>(value, description, "autodrop", subkey, "")
	    .max(100)
	    .build();
}

const type_config_ptr<uint32_t> c_upper_threshold =
    threshold_setting(5, "Percent of time alotted to event processing before we increase sampling",
                      "upper_threshold");
const type_config_ptr<uint32_t> c_lower_threshold =
    threshold_setting(3, "Percent of time alotted to event processing before we decrease sampling",
                      "lower_threshold");
const type_config_ptr<uint32_t> c_baseliner_upper_threshold = threshold_setting(
    30,
    "Percent of time alotted to event processing before we increase sampling when baseliner "
    "enabled",
    "baseliner_upper_threshold");
const type_config_ptr<uint32_t> c_baseliner_lower_threshold = threshold_setting(
    27,
    "Percent of time alotted to event processing before we decrease sampling when baseliner "
    "enabled",
    "baseliner_lower_threshold");
type_config<bool>
    c_adjust_for_cpu_count(true, "Allow thressholds to scale with increasing CPU core count.",
                           "autodrop", "adjust_for_cpu_count", "");
type_config<uint32_t>
    c_seconds_before_action(5, "Consecutive seconds crossing a threshold before we take action",
                            "autodrop", "seconds_before_action", "");
type_config<uint32_t> c_subsampling_ratio(
    0,
    "Set to non-zero to force sampling at the given ratio. Overrides all other autodrop "
    "configs.",
    "subsampling", "ratio", "");
} // namespace

sampling_ratio_control::sampling_ratio_control(trovi *inspector, trovi_event_source *event_source,
                                               trovi_baseliner *baseliner,
                                               std::function<bool()> force_sampling_ratio_one)
    : m_inspector(inspector), m_event_source(event_source), m_baseliner(baseliner),
      m_force_sampling_ratio_one(std::move(force_sampling_ratio_one))
{
}

void sampling_ratio_control::adjust_sampling_ratio(sampling_context &context, double my_cpuload,
                                                   double prev_flush_cpu_pct,
                                                   uint64_t sampling_ratio,
                                                   const trovi_proc_stat &proc_stat)
{
	// Until the first measurement the load is -1, unknown: no load, not a
	// negative one cast to an unsigned (undefined, and far above every threshold).
	const uint64_t load =
	    static_cast<uint64_t>(std::max(0.0, (1 - prev_flush_cpu_pct) * my_cpuload));
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "m_prev_flush_cpu_pct=%f, m_my_cpuload=%f (%lu/%lu)", prev_flush_cpu_pct,
	          my_cpuload, static_cast<unsigned long>(load),
	          static_cast<unsigned long>(sampling_ratio));

	if(m_force_sampling_ratio_one && m_force_sampling_ratio_one())
	{
		if(m_new_sampling_ratio != 1)
		{
			m_inspector->start_dropping_mode(1);
			m_new_sampling_ratio = 1;
		}
		return;
	}

	if(m_inspector->is_live() && !libvanalyzer::security_config::instance().get_enabled())
	{
		const std::vector<int64_t> hits = context.get_n_tracepoint_diff();
		const int64_t max_hits =
		    hits.empty() ? 0 : *std::max_element(hits.begin(), hits.end());
		watch_threshold(m_driver_overhead_filter, max_hits);
		if(sampling_ratio >= c_max_sampling_ratio)
		{
			watch_threshold(m_cpu_usage_filter, static_cast<double>(load));
		}
	}

	if(c_subsampling_ratio.get_value() != 0)
	{
		m_inspector->start_dropping_mode(c_subsampling_ratio.get_value());
		m_new_sampling_ratio = c_subsampling_ratio.get_value();
		return;
	}

	const bool baseliner = feature_manager::instance().get_enabled(BASELINER);
	const double cpus = context.get_num_cpus();
	const uint32_t seconds_before_action = c_seconds_before_action.get_value();

	double up =
	    baseliner ? c_baseliner_upper_threshold->get_value() : c_upper_threshold->get_value();
	if(c_adjust_for_cpu_count.get_value())
	{
		up = std::min(up + cpus - 1, 100.0);
	}
	if(load >= up)
	{
		++m_seconds_above_thresholds;
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "trovi above drop threshold %d secs: %u:%u",
		          c_upper_threshold->get_value(), m_seconds_above_thresholds,
		          seconds_before_action);
	}
	else
	{
		m_seconds_above_thresholds = 0;
	}
	if(m_seconds_above_thresholds >= seconds_before_action)
	{
		m_seconds_above_thresholds = 0;
		raise_sampling_ratio(context, sampling_ratio);
	}

	double low =
	    baseliner ? c_baseliner_lower_threshold->get_value() : c_lower_threshold->get_value();
	if(c_adjust_for_cpu_count.get_value())
	{
		low = std::min(low + static_cast<double>(4 * static_cast<int64_t>(cpus) - 4) / 5,
		               90.0);
	}
	if(low < load)
	{
		m_seconds_below_thresholds = 0;
	}
	else
	{
		++m_seconds_below_thresholds;
		if(sampling_ratio > 1)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "trovi below drop threshold %d secs: %u:%u",
			          c_lower_threshold->get_value(), m_seconds_below_thresholds,
			          seconds_before_action);
		}
	}
	if(m_seconds_below_thresholds >= seconds_before_action)
	{
		m_seconds_below_thresholds = 0;
		if(sampling_ratio > 1)
		{
			lower_sampling_ratio(cpus, my_cpuload, sampling_ratio, proc_stat);
		}
	}
}

template <typename T>
void sampling_ratio_control::watch_threshold(threshold_filter<T> &filter, T value)
{
	if(filter.limit == 0)
	{
		return;
	}
	if(value <= filter.threshold)
	{
		filter.count = 0;
		return;
	}
	++filter.count;
	filter.log(value);
	if(filter.count >= filter.limit)
	{
		m_event_source->request_state_change(trovi_handle::STATE_NODRIVER);
		filter.count = 0;
	}
}

void sampling_ratio_control::raise_sampling_ratio(sampling_context &context,
                                                  uint64_t sampling_ratio)
{
	if(sampling_ratio >= c_max_sampling_ratio)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "trovi Reached maximum sampling ratio and still too high");
		return;
	}
	m_new_sampling_ratio =
	    static_cast<uint32_t>(std::min(2 * sampling_ratio, c_max_sampling_ratio));
	if(m_baseliner->is_baseline_runtime_enabled() &&
	   m_new_sampling_ratio > c_baseliner_max_sampling_ratio.get_value())
	{
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "disabling secure_profiling (baselining) because sampling ratio is too high.");
		m_baseliner->disable_baseline_calculation();
		m_baseliner->clear_tables();
		context.on_baseliner_disabled();
	}
	m_inspector->start_dropping_mode(m_new_sampling_ratio);
}

void sampling_ratio_control::lower_sampling_ratio(double cpus, double my_cpuload,
                                                  uint64_t sampling_ratio,
                                                  const trovi_proc_stat &proc_stat)
{
	double busy = 0;
	for(size_t i = 0; i < proc_stat.m_loads.size(); ++i)
	{
		auto at = [i](const std::vector<double> &values)
		{ return i < values.size() ? values[i] : 0; };
		busy += at(proc_stat.m_user) + at(proc_stat.m_nice) + at(proc_stat.m_system) +
		        at(proc_stat.m_irq) + at(proc_stat.m_softirq);
	}
	const double avail_cpu = cpus * 100 - busy;
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "avail_cpu=%f, m_my_cpuload=%f", avail_cpu,
	          my_cpuload);
	if(my_cpuload <= avail_cpu)
	{
		m_new_sampling_ratio =
		    std::max<uint32_t>(static_cast<uint32_t>(sampling_ratio / 2), 1);
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "trovi -- Setting drop mode to %u", m_new_sampling_ratio);
		m_inspector->start_dropping_mode(m_new_sampling_ratio);
	}
}
