// One aggregated statsd metric: assembled from the output lines statsite
// writes at every flush, or filled directly by a grivet script's
// "push_metric" on its way to the event processor (the analyzer). Either
// way it is written into the sample with to_protobuf. Type codes are those
// of the protocol's statsd metric types.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace tavrixproto
{
class statsd_metric;
}

class statsd_metric
{
public:
	enum type_t : int
	{
		NONE = 0,
		COUNT = 1,
		HISTOGRAM = 2,
		GAUGE = 3,
		SET = 4,
	};

	// The only error parse_line lets out.
	class parse_exception : public std::runtime_error
	{
	public:
		explicit parse_exception(const std::string &what) : std::runtime_error(what) {}
	};

	/**
	 * Merges one statsite output line into the record. False when the line
	 * belongs to another metric; the record is then unchanged.
	 */
	bool parse_line(const std::string &line);

	/** Writes the record into a message the caller has just added. */
	void to_protobuf(tavrixproto::statsd_metric *proto) const;

	std::string to_debug_string() const;

	uint64_t timestamp() const { return m_timestamp; }
	const std::string &name() const { return m_name; }
	const std::string &container_id() const { return m_container_id; }
	type_t type() const { return m_type; }
	double value() const { return m_value; }
	double sum() const { return m_sum; }
	double mean() const { return m_mean; }
	double min() const { return m_min; }
	double max() const { return m_max; }
	double count() const { return m_count; }
	double stdev() const { return m_stdev; }
	const std::map<std::string, std::string> &tags() const { return m_tags; }
	bool is_duplicate_host_metric() const { return m_is_duplicate_host_metric; }

	/** The stored value of a percent number, 0.0 when there is none. */
	double percentile(int percent) const;
	/** Fills value and answers true when the percent number has a value. */
	bool percentile(int percent, double &value) const;

	/** ':' separates name and value in statsd lines: container ids travel with '+'. */
	static std::string sanitize_container_id(std::string container_id);
	static std::string desanitize_container_id(std::string container_id);
	static std::string type_to_string(type_t type);

	// Statsite flush time in seconds; 0 for none.
	uint64_t m_timestamp = 0;
	// Without container prefix and without tags.
	std::string m_name;
	// Tag name to value; an empty value is a tag without value.
	std::map<std::string, std::string> m_tags;
	// With its ':' restored; empty for a host metric.
	std::string m_container_id;
	type_t m_type = NONE;
	bool m_full_identifier_parsed = false;
	double m_value = 0;
	double m_sum = 0;
	double m_mean = 0;
	double m_min = 0;
	double m_max = 0;
	double m_count = 0;
	double m_stdev = 0;
	std::map<int, double> m_percentiles;
	// The host copy of a container line ('$' with an empty container id).
	bool m_is_duplicate_host_metric = false;
};
