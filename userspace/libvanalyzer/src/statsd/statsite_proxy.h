// The channel to the statsite process: statsd lines go to its input stream,
// its aggregated output is read from the other.
#pragma once

#include "statsd/statsd_stats_destination.h"
#include "statsd/statsd_stats_source.h"

#include <cstdio>
#include <utility>

class statsite_proxy : public statsd_stats_source, public statsd_stats_destination
{
public:
	/** first: statsite's input; second: its output. Not owned. */
	explicit statsite_proxy(const std::pair<FILE *, FILE *> &pipes);

	void send_metric(const char *data, size_t len) override;
	void send_container_metric(const std::string &container_id, const char *data,
	                           size_t len) override;

private:
	FILE *m_input;
	FILE *m_output;
};
