/*
 * Builds one metric record out of text lines and writes it into a protobuf message. A line is cut
 * at '|' into key, value and timestamp, and the key is cut again into type word, container id,
 * name, tags and, for timers, a sub-field. The first line fixes the record's identity; a later
 * line with another timestamp, type, name or container id is turned down with false, which tells
 * the caller to start a new record. Accepted timer lines each fill one statistic, so a histogram
 * is complete only after several calls to parse_line.
 */
#include "inspector/statsd_metric.h"

#include "utils/trovi_strings.h"

#include <tavrix.pb.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace
{
// Reads the leading digits and ignores what follows them, so "100x" gives 100; text without a
// leading number is refused.
uint64_t read_timestamp(const std::string &text)
{
	const char *start = text.c_str();
	char *end = nullptr;
	// strtoull returns its maximum both for that very number and on overflow, and leaves errno
	// alone on success, so errno must be zero beforehand to tell the two apart.
	errno = 0;
	unsigned long long value = std::strtoull(start, &end, 10);
	if(end == start)
	{
		throw statsd_metric::parse_exception("no timestamp in '" + text + "'");
	}
	if(errno == ERANGE)
	{
		throw statsd_metric::parse_exception("timestamp out of range: '" + text + "'");
	}
	return value;
}

// Works like read_timestamp: "1e999" is refused as out of range. strtod also accepts "nan" and
// "inf", which therefore reach the stored fields.
double read_value(const std::string &text)
{
	const char *start = text.c_str();
	char *end = nullptr;
	errno = 0;
	double value = std::strtod(start, &end);
	if(end == start)
	{
		throw statsd_metric::parse_exception("no value in '" + text + "'");
	}
	if(errno == ERANGE)
	{
		throw statsd_metric::parse_exception("value out of range: '" + text + "'");
	}
	return value;
}

// "p95" gives 95; 0 for any other name, a percent of 0 or one beyond int.
int percent_of(const std::string &subfield)
{
	if(subfield.size() < 2 || subfield[0] != 'p')
	{
		return 0;
	}
	const char *start = subfield.c_str() + 1;
	char *end = nullptr;
	errno = 0;
	long long percent = std::strtoll(start, &end, 10);
	// Parsing into long long keeps numbers beyond int intact until they are refused here, before
	// the narrowing cast. Text after the digits is ignored, so "p99.9" gives 99.
	if(end == start || errno == ERANGE || percent < INT_MIN || percent > INT_MAX)
	{
		return 0;
	}
	return static_cast<int>(percent);
}

statsd_metric::type_t type_of(const std::string &word)
{
	if(word == "counts")
	{
		return statsd_metric::COUNT;
	}
	if(word == "timers")
	{
		return statsd_metric::HISTOGRAM;
	}
	if(word == "gauges")
	{
		return statsd_metric::GAUGE;
	}
	if(word == "sets")
	{
		return statsd_metric::SET;
	}
	return statsd_metric::NONE;
}

// Turns "env:prod,zone=eu,beta" into env with "prod", zone with "eu" and beta with an empty value.
// A repeated tag name keeps its last value.
std::map<std::string, std::string> parse_tags(const std::string &text)
{
	std::map<std::string, std::string> tags;
	for(const auto &tag : trovi_split(text, ','))
	{
		std::vector<std::string> parts = trovi_split(tag, ':');
		// '=' is tried only when ':' does not split the tag, so "a:b=c" is tag a with value "b=c".
		if(parts.size() < 2)
		{
			parts = trovi_split(tag, '=');
		}
		if(parts.empty())
		{
			throw statsd_metric::parse_exception("empty tag in '" + text + "'");
		}
		tags[parts[0]] = parts.size() > 1 ? parts[1] : std::string();
	}
	return tags;
}

// Truncated toward zero into the message's unsigned 32 bits, saturating.
uint32_t percentile_value(double value)
{
	// NaN fails every ordered comparison and needs its own test. Converting NaN or an out-of-range
	// double to an unsigned integer is undefined, so the limits come before the cast.
	if(std::isnan(value) || value <= 0)
	{
		return 0;
	}
	if(value >= 4294967295.0)
	{
		return UINT32_MAX;
	}
	return static_cast<uint32_t>(value);
}

// Puts back the dots that splitting the key removed, since a metric name may contain dots itself.
// An empty range gives an empty string.
std::string join(std::vector<std::string>::const_iterator first,
                 std::vector<std::string>::const_iterator last)
{
	std::string joined;
	for(auto it = first; it != last; ++it)
	{
		if(it != first)
		{
			joined += '.';
		}
		joined += *it;
	}
	return joined;
}
} // namespace

// For example, "timers.3ad+7$req.time#az:b.p95|12.5|100" is a HISTOGRAM at timestamp 100 with
// container id "3ad:7", name "req.time", tag az with value "b", and 12.5 stored as percentile 95.
bool statsd_metric::parse_line(const std::string &line)
{
	const std::vector<std::string> pieces = trovi_split(line, '|');
	if(pieces.size() < 3)
	{
		throw parse_exception("fewer than three fields in '" + line + "'");
	}

	const uint64_t timestamp = read_timestamp(pieces[2]);
	// While no line has been accepted the flag is false and the parts are adopted; afterwards they
	// are compared before being assigned, so assigning them again changes nothing.
	if(m_full_identifier_parsed && timestamp != m_timestamp)
	{
		return false;
	}
	m_timestamp = timestamp;

	const std::vector<std::string> words = trovi_split(pieces[0], '.');
	const type_t type = words.empty() ? NONE : type_of(words[0]);
	if(m_full_identifier_parsed && type != m_type)
	{
		return false;
	}
	m_type = type;

	// A timer's last piece is its sub-field, not part of the key.
	const size_t key_end = type == HISTOGRAM ? words.size() - 1 : words.size();
	// An empty word list has type NONE, so the subtraction above never runs on size 0.
	// "timers.sum" has two words but a key_end of 1, which leaves no name.
	if(words.size() < 2 || key_end < 2)
	{
		throw parse_exception("no key in '" + line + "'");
	}
	const std::string key = join(words.begin() + 1, words.begin() + key_end);
	if(key.empty())
	{
		throw parse_exception("no key in '" + line + "'");
	}

	const std::vector<std::string> key_parts = trovi_split(key, '#');
	const std::string head = key_parts.empty() ? std::string() : key_parts[0];
	if(key.find('#') != std::string::npos)
	{
		std::map<std::string, std::string> tags =
		    parse_tags(key_parts.size() > 1 ? key_parts[1] : std::string());
		if(m_full_identifier_parsed && tags != m_tags)
		{
			return false;
		}
		m_tags = std::move(tags);
	}

	const std::vector<std::string> head_parts = trovi_split(head, '$');
	if(head_parts.size() < 2)
	{
		if(m_full_identifier_parsed && m_name != head)
		{
			return false;
		}
		m_name = head;
		// A record with a container id does not take a line without one. The name assigned just
		// before equals the stored one at this point, so the record is still unchanged.
		if(m_full_identifier_parsed && !m_container_id.empty())
		{
			return false;
		}
	}
	else
	{
		if(m_full_identifier_parsed && m_name != head_parts[1])
		{
			return false;
		}
		m_name = head_parts[1];
		std::string container_id = desanitize_container_id(head_parts[0]);
		if(m_full_identifier_parsed && container_id != m_container_id)
		{
			return false;
		}
		m_container_id = std::move(container_id);
		if(m_container_id.empty())
		{
			m_is_duplicate_host_metric = true;
		}
	}
	m_full_identifier_parsed = true;

	// Read only after the identity matched, so a line of another metric gives false even when its
	// value is unreadable.
	const double value = read_value(pieces[1]);
	if(type != HISTOGRAM)
	{
		m_value = value;
		return true;
	}
	// Sub-fields not listed below are dropped, yet the line still counts as accepted and true is
	// returned.
	const std::string &subfield = words.back();
	if(subfield == "sum")
	{
		m_sum = value;
	}
	else if(subfield == "mean")
	{
		m_mean = value;
	}
	else if(subfield == "lower")
	{
		m_min = value;
	}
	else if(subfield == "upper")
	{
		m_max = value;
	}
	else if(subfield == "count")
	{
		m_count = value;
	}
	else if(subfield == "stdev")
	{
		m_stdev = value;
	}
	else if(int percent = percent_of(subfield); percent != 0)
	{
		m_percentiles[percent] = value;
	}
	return true;
}

// Tags and percentiles are appended, so a message that already holds some would end up with both
// sets. The mean and the standard deviation are not sent.
void statsd_metric::to_protobuf(tavrixproto::statsd_metric *proto) const
{
	proto->set_name(m_name);
	for(const auto &tag : m_tags)
	{
		tavrixproto::statsd_tag *out = proto->add_tags();
		out->set_key(tag.first);
		// The value field stays unset for a tag without value, which a reader can tell from one
		// set to an empty string.
		if(!tag.second.empty())
		{
			out->set_value(tag.second);
		}
	}
	// 0 is no value of the message's enum: a kind-less metric goes without type.
	if(tavrixproto::statsd_metric_type_IsValid(m_type))
	{
		proto->set_type(static_cast<tavrixproto::statsd_metric_type>(m_type));
	}
	if(m_type == HISTOGRAM)
	{
		proto->set_sum(m_sum);
		proto->set_min(m_min);
		proto->set_max(m_max);
		proto->set_count(m_count);
		for(const auto &percentile : m_percentiles)
		{
			tavrixproto::counter_percentile *out = proto->add_percentile();
			out->set_percentile(static_cast<uint32_t>(percentile.first));
			out->set_value(percentile_value(percentile.second));
		}
	}
	else
	{
		proto->set_value(m_value);
	}
	if(m_is_duplicate_host_metric)
	{
		proto->set_duplicate(true);
	}
}

std::string statsd_metric::to_debug_string() const
{
	std::ostringstream out;
	out << "-- statsd metric --------------------------------\n"
	    << "timestamp:      " << m_timestamp << "\n"
	    << "name:           " << m_name << "\n"
	    << "container_id:   " << m_container_id << "\n"
	    << "type:           " << type_to_string(m_type) << "\n"
	    << "full id parsed: " << (m_full_identifier_parsed ? "true" : "false") << "\n"
	    << "value:          " << m_value << "\n"
	    << "sum:            " << m_sum << "\n"
	    << "mean:           " << m_mean << "\n"
	    << "min:            " << m_min << "\n"
	    << "max:            " << m_max << "\n"
	    << "count:          " << m_count << "\n"
	    << "stdev:          " << m_stdev << "\n"
	    << "duplicate:      " << (m_is_duplicate_host_metric ? "true" : "false") << "\n"
	    << "tags: {\n";
	for(const auto &tag : m_tags)
	{
		out << "  [" << tag.first << ", " << tag.second << "]\n";
	}
	out << "}\npercentiles: {\n";
	for(const auto &percentile : m_percentiles)
	{
		out << "  [" << percentile.first << ", " << percentile.second << "]\n";
	}
	out << "}\n";
	return out.str();
}

// The result 0.0 can also be a stored value; the two-argument form tells the cases apart and
// leaves value untouched when nothing is stored.
double statsd_metric::percentile(int percent) const
{
	double value = 0.0;
	percentile(percent, value);
	return value;
}

bool statsd_metric::percentile(int percent, double &value) const
{
	auto it = m_percentiles.find(percent);
	if(it == m_percentiles.end())
	{
		return false;
	}
	value = it->second;
	return true;
}

// The round trip through desanitize_container_id gives back the same id only if the id holds no
// '+' of its own.
std::string statsd_metric::sanitize_container_id(std::string container_id)
{
	std::replace(container_id.begin(), container_id.end(), ':', '+');
	return container_id;
}

std::string statsd_metric::desanitize_container_id(std::string container_id)
{
	std::replace(container_id.begin(), container_id.end(), '+', ':');
	return container_id;
}

std::string statsd_metric::type_to_string(type_t type)
{
	switch(type)
	{
	case NONE:
		return "NONE";
	case COUNT:
		return "COUNT";
	case HISTOGRAM:
		return "HISTOGRAM";
	case GAUGE:
		return "GAUGE";
	case SET:
		return "SET";
	}
	// Reached for an integer cast to type_t that matches no enumerator.
	return "??";
}
