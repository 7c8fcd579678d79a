// The channel to the statsite process: statsd lines go to its input stream,
// its aggregated output is read from the other and cut into the records of
// one statsite flush at a time.
#pragma once

#include "inspector/statsd_metric.h"
#include "statsd/statsd_stats_destination.h"
#include "statsd/statsd_stats_source.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

class statsite_proxy : public statsd_stats_source, public statsd_stats_destination
{
public:
	/** Text of the statsd payload check: one or more "name:value|type[|extra]" lines. */
	static const char *const stats_validator_regex;
	/** An output line without line feed is dropped at this many bytes. */
	static constexpr size_t c_max_line_length = 65536;

	/**
	 * first: statsite's input; second: its output, switched to non-blocking
	 * so that a flush never waits for statsite. Neither is owned.
	 */
	explicit statsite_proxy(const std::pair<FILE *, FILE *> &pipes);

	void send_metric(const char *data, size_t len) override;
	/** Sends the lines with the container's prefix, then again as the host copy. */
	void send_container_metric(const std::string &container_id, const char *data,
	                           size_t len) override;
	/** Prefixes every line with the sanitised container id and '$', then sends. */
	void append_and_send(const std::string &container_id, const char *data, size_t len);
	/** Whether the whole text is a well-formed statsd payload. */
	static bool validate_buffer(const char *data, size_t len);
	/** Lines the format check dropped so far. */
	uint64_t refused_lines() const { return m_refused_lines; }

	statsd_metrics_by_container
	read_metrics(const std::shared_ptr<metric_limits> &limits) override;

private:
	enum class line_status
	{
		complete, // ended by a line feed
		last,     // ended by the end of the stream
		none,     // nothing (more) waiting, or a stream error
	};

	line_status read_line(std::string &line);
	// Write errors are logged, at most once a minute.
	void write_all(const char *data, size_t len, bool add_line_feed);
	void add_metric(statsd_metrics_by_container &metrics,
	                const std::shared_ptr<metric_limits> &limits, uint32_t &added);

	FILE *m_input;
	FILE *m_output;
	// The metric being assembled; it waits here for the next read when a
	// line of a later statsite flush closed the previous one.
	statsd_metric m_metric;
	// Text of an output line whose rest has not arrived yet.
	std::string m_partial_line;
	// The rest of an overlong line is skipped up to its line feed.
	bool m_skip_to_line_feed = false;
	uint64_t m_last_pipe_error_log_ns = 0;
	uint64_t m_refused_lines = 0;
};
