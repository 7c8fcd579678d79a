/*
 * Times named sections of code and reports the results as JSON or text. The manager creates a
 * tracer when a name is first used; the tracer reads the monotonic clock around sampled calls and
 * feeds the durations to its counter. Reports walk the tracers in map order, and each tracer adds
 * its total number of calls to the counter's figures.
 */
#include "perf/perf_manager.h"

#include "logging/log_sink.h"
#include "perf/clocks.h"

#include <algorithm>
#include <sstream>

namespace
{
const log_sink s_log_sink(__FILE__, "");

void report_missing(const std::string &name)
{
	s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__, "No perf_tracer called %s",
	               name.c_str());
}
} // namespace

template <typename count_t, typename value_t>
Json::Value perf_counter<count_t, value_t>::to_json() const
{
	Json::Value value(Json::objectValue);
	value["name"] = m_name;
	value["unit"] = m_unit;
	value["count"] = Json::UInt64(m_count);
	value["total"] = Json::UInt64(m_total);
	// The mean is left out with no samples, which avoids dividing by zero; max is then 0 and min
	// the largest value of its type.
	if(m_count != 0)
	{
		value["mean"] = static_cast<double>(m_total) / static_cast<double>(m_count);
	}
	value["max"] = Json::UInt64(m_max);
	value["min"] = Json::UInt64(m_min);
	return value;
}

template <typename count_t, typename value_t>
std::string perf_counter<count_t, value_t>::to_string() const
{
	std::ostringstream out;
	out << "name: " << m_name << ", count: " << m_count << ", total: " << m_total << m_unit
	    << ", ";
	if(m_count != 0)
	{
		out << "mean: " << static_cast<double>(m_total) / static_cast<double>(m_count)
		    << m_unit << ", ";
	}
	out << "max: " << m_max << m_unit << ", min: " << m_min << m_unit;
	return out.str();
}

// The member templates above are defined only in this file, so this instantiation supplies them to
// other users of the header.
template class perf_counter<uint64_t, uint64_t>;

// A rate of 0 becomes 1, as sampled() takes the call number modulo m_n.
perf_tracer::perf_tracer(const std::string &name, uint32_t n)
    : m_counter(name, "ns"), m_n(n == 0 ? 1 : n)
{
}

void perf_tracer::start()
{
	if(sampled())
	{
		m_start_ns = monotonic_time::now();
	}
}

void perf_tracer::stop()
{
	if(sampled())
	{
		m_counter.add(monotonic_time::now() - m_start_ns);
	}
	// Counting only here, after the test, makes start and stop of one pair reach the same
	// decision. With a rate of 3, calls 0, 3 and 6 are timed, so seven calls give a count of 3 and
	// a pop_size of 7.
	++m_calls;
}

Json::Value perf_tracer::to_json() const
{
	Json::Value value = m_counter.to_json();
	value["pop_size"] = Json::UInt64(m_calls);
	return value;
}

std::string perf_tracer::to_string() const
{
	return m_counter.to_string() + ", pop_size: " + std::to_string(m_calls);
}

perf_manager::perf_manager(uint32_t n) : m_n(n) {}

perf_tracer &perf_manager::get_tracer(const std::string &name)
{
	auto found = m_tracers.find(name);
	if(found == m_tracers.end())
	{
		// Map nodes do not move on later insertions, so references handed out earlier stay valid.
		found = m_tracers.emplace(name, perf_tracer(name, m_n)).first;
	}
	return found->second;
}

Json::Value perf_manager::to_json() const
{
	// Starts as JSON null and turns into an array at the first append.
	Json::Value value;
	for(const auto &entry : m_tracers)
	{
		value.append(entry.second.to_json());
	}
	return value;
}

Json::Value perf_manager::to_json(const std::string &name) const
{
	// Uses find rather than get_tracer, so asking about an unknown name does not create a tracer.
	const auto found = m_tracers.find(name);
	if(found == m_tracers.end())
	{
		report_missing(name);
		return Json::Value();
	}
	return found->second.to_json();
}

std::string perf_manager::to_string() const
{
	std::string text;
	for(const auto &entry : m_tracers)
	{
		if(!text.empty())
		{
			text += '\n';
		}
		text += entry.second.to_string();
	}
	return text;
}

std::string perf_manager::to_string(const std::string &name) const
{
	const auto found = m_tracers.find(name);
	if(found == m_tracers.end())
	{
		report_missing(name);
		return "";
	}
	return found->second.to_string();
}

std::string perf_manager::to_json_string() const
{
	// The stripping below covers the whole text, so blanks inside names go too: "disk read" comes
	// out as "diskread".
	std::string text = to_json().toStyledString();
	// The styled writer indents with tabs or blanks depending on its version.
	text.erase(std::remove_if(text.begin(), text.end(),
	                          [](char c) { return c == '\n' || c == ' ' || c == '\t'; }),
	           text.end());
	return text;
}
