// The statsd emitter over a statsd source (the statsite proxy): takes the
// metrics of one statsite flush and writes them into the host and the
// containers of the sample, within the statsd limit.
#pragma once

#include "statsd/statsd_emitter.h"
#include "statsd/statsd_stats_source.h"

#include <memory>
#include <string>
#include <vector>

namespace libvanalyzer
{
class statsite_statsd_emitter : public statsd_emitter
{
public:
	statsite_statsd_emitter(const std::shared_ptr<statsd_stats_source> &source,
	                        const std::shared_ptr<metric_limits> &limits);

	/** Reads until the metrics are no older than a second before flush_time_ns. */
	void fetch_metrics(uint64_t flush_time_ns) override;
	void emit(tavrixproto::host *host, tavrixproto::statsd_info *statsd_info) override;
	unsigned emit(const std::string &container_id, const std::string &container_name,
	              tavrixproto::container *container, unsigned limit) override;
	void clear() override;

private:
	unsigned emit_metrics(const std::vector<statsd_metric> &metrics,
	                      tavrixproto::statsd_info *statsd_info, unsigned limit, unsigned max,
	                      const std::string &context);

	statsd_metrics_by_container m_statsd_metrics;
	std::shared_ptr<statsd_stats_source> m_statsd_stats_source;
	std::shared_ptr<metric_limits> m_metric_limits;
};
} // namespace libvanalyzer
