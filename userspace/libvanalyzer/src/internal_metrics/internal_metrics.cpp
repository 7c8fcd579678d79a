#include "internal_metrics/internal_metrics.h"

void internal_metrics::emit(tavrixproto::statsd_info *, const morv_stats &, double, uint64_t,
                            uint64_t, uint64_t, uint64_t, uint64_t, int64_t, bool)
{
}

void internal_metrics::update_subprocess_metrics(trovi_procfs_parser *) {}

int64_t internal_metrics::get_counter(const std::string &name) const
{
	auto it = m_counters.find(name);
	return it == m_counters.end() ? -1 : it->second;
}
