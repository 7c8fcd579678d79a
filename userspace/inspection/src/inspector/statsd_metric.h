// One statsd metric: the form in which a grivet script's "push_metric"
// reaches the event processor (the analyzer), which copies it into the
// next sample. Type codes are those of the protocol's statsd metric types.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class statsd_metric
{
public:
	enum type_t : int
	{
		TYPE_NONE = 0,
		TYPE_COUNT = 1,
		TYPE_HISTOGRAM = 2,
		TYPE_GAUGE = 3,
		TYPE_SET = 4,
	};

	// Seconds since the epoch; 0 for none.
	uint64_t m_timestamp = 0;
	std::string m_name;
	// Tag name to value; an empty value is a tag without value.
	std::map<std::string, std::string> m_tags;
	int m_type = TYPE_NONE;
	double m_value = 0;
};
