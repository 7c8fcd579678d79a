/*
 * Turns metrics of the rate type from raw counter values into per-second rates, in place. The
 * previous sample is kept per group key and metric name, and each accepted sample becomes the base
 * for the next. Deleting a group's state makes its next sample count as the first again.
 */
#include "infrastructure_state/infrastructure_state.h"

#include "legacy_k8s/ratelimit.h"
#include "logging/log_sink.h"
#include "tavrix.pb.h"
#include "utils/trovi_utils.h"

namespace
{
const log_sink s_log(__FILE__, "");

// Below this interval a counter's difference says too little to be a rate.
const uint64_t c_min_rate_interval_ns = 500000000ULL;
const double c_ns_per_s = 1000000000.0;
} // namespace

double infrastructure_state::calculate_rate(rate_metric_state_t &state, double value, uint64_t ts)
{
	double rate = 0;
	// A zero timestamp means no sample yet: the first one only sets the base and gives a rate of
	// 0.
	if(state.m_last_ts != 0)
	{
		const uint64_t diff = ts - state.m_last_ts;
		if(diff < c_min_rate_interval_ns)
		{
			// One warning a second over all counters.
			static legacy_k8s::ratelimit s_limit{1, 0, 1000000000ULL, 0};
			if(diff != 0 &&
			   legacy_k8s::ratelimit_allows(s_limit,
			                                trovi_utils::get_current_time_ns()) &&
			   s_log.is_enabled(Poco::Message::PRIO_WARNING))
			{
				s_log.log(
				    Poco::Message::PRIO_WARNING, __LINE__,
				    "Time difference too small for rate calculation: %lu ns, time "
				    "now: %lu, last: %lu",
				    diff, ts, state.m_last_ts);
			}
			// The base is left as it was, so the interval keeps growing until it reaches half a
			// second.
			return state.m_last_rate;
		}
		// From 100 to 160 in 2000000000 ns gives 60 * 1e9 / 2e9 = 30 per second.
		rate = (value - state.m_last_value) * c_ns_per_s / static_cast<double>(diff);
	}
	state.m_last_value = value;
	state.m_last_ts = ts;
	state.m_last_rate = rate;
	return rate;
}

void infrastructure_state::calculate_rate_metrics(tavrixproto::container_group *group, uint64_t ts)
{
	const congroup_key key(group->uid().kind(), group->uid().id());
	for(auto &metric : *group->mutable_metrics())
	{
		if(metric.type() != tavrixproto::APP_METRIC_TYPE_RATE)
		{
			continue;
		}
		auto &state = m_rate_metric_states[key][metric.name()];
		metric.set_value(calculate_rate(state, metric.value(), ts));
	}
}

void infrastructure_state::delete_rate_metrics(const congroup_key &key)
{
	m_rate_metric_states.erase(key);
	if(key.first == k8s_kind::Pod)
	{
		m_restart_rates.erase(key.second);
	}
}
