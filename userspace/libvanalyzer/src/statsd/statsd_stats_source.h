// Where a statsd emitter takes the aggregated statsd metrics of an interval
// from (the statsite proxy is one).
#pragma once

class statsd_stats_source
{
public:
	virtual ~statsd_stats_source() = default;
};
