// Where statsd lines are written for aggregation (the statsite proxy is one).
#pragma once

#include <cstddef>
#include <string>

class statsd_stats_destination
{
public:
	virtual ~statsd_stats_destination() = default;

	/** A host statsd payload. */
	virtual void send_metric(const char *data, size_t len) = 0;
	/** A payload written inside the container container_id. */
	virtual void send_container_metric(const std::string &container_id, const char *data,
	                                   size_t len) = 0;
};
