// Where a statsd emitter takes the aggregated statsd metrics of one flush
// from (the statsite proxy is one).
#pragma once

#include "inspector/statsd_metric.h"

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

class metric_limits;

/**
 * By container id (empty for the host): the metrics accepted for it and the
 * number of complete metrics read for it, refused ones included.
 */
using statsd_metrics_by_container =
    std::unordered_map<std::string, std::tuple<std::vector<statsd_metric>, uint32_t>>;

class statsd_stats_source
{
public:
	virtual ~statsd_stats_source() = default;

	/** The metrics of the next aggregator flush, filtered by limits (none: all pass). */
	virtual statsd_metrics_by_container
	read_metrics(const std::shared_ptr<metric_limits> &limits) = 0;
};
