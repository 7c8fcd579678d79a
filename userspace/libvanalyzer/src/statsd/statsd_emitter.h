// Turns the statsd metrics of an interval into the sample, within the
// per-sample statsd limit.
#pragma once

#include "limits/custom_metric_stats.h"

#include <cstdint>
#include <memory>
#include <string>

class metric_limits;
class statsd_stats_source;

namespace tavrixproto
{
class container;
class host;
class statsd_info;
} // namespace tavrixproto

namespace libvanalyzer
{
class statsd_emitter : public custom_metric_stats
{
public:
	/** Takes the metrics aggregated for the interval starting at prev_flush_ns. */
	virtual void fetch_metrics(uint64_t prev_flush_ns) = 0;
	/** Adds the host's statsd metrics. */
	virtual void emit(tavrixproto::host *host, tavrixproto::statsd_info *statsd_info) = 0;
	/** Adds a container's statsd metrics; returns the remaining budget. */
	virtual unsigned emit(const std::string &container_id, const std::string &container_name,
	                      tavrixproto::container *container, unsigned limit) = 0;
	virtual void clear() = 0;

	/** The statsd metric limit of one sample. */
	static unsigned get_limit();
};

/** The emitter before statsd is set up: emits nothing. */
class null_statsd_emitter : public statsd_emitter
{
public:
	void fetch_metrics(uint64_t) override {}
	void emit(tavrixproto::host *, tavrixproto::statsd_info *) override {}
	unsigned emit(const std::string &, const std::string &, tavrixproto::container *,
	              unsigned limit) override
	{
		return limit;
	}
	void clear() override {}
};

class statsd_emitter_factory
{
public:
	static std::shared_ptr<statsd_emitter>
	create(const std::shared_ptr<statsd_stats_source> &source,
	       const std::shared_ptr<metric_limits> &limits);
};
} // namespace libvanalyzer
