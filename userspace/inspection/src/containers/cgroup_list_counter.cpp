/*
 * Walks a CPU list once, noting where the current section and its dash begin, and adds up section
 * sizes as each comma or the end of the list is reached. The two positions live in the object,
 * where process_section reads them, so one counter must not run in two threads at once. Errors
 * travel as exceptions up to the call operator, which does not let them out.
 */
#include "containers/cgroup_list_counter.h"

#include "logger/trovi_logger.h"

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace libtrovi
{
int cgroup_list_counter::operator()(const std::string &list)
{
	// A call that threw leaves its positions behind, so they are cleared before the next list.
	m_section_start = NONE;
	m_range_indicator = NONE;
	try
	{
		int64_t total = 0;
		for(size_t i = 0; i < list.size(); ++i)
		{
			if(list[i] == '-')
			{
				if(m_section_start == NONE)
				{
					throw std::invalid_argument(
					    "duplicate range indicator before start");
				}
				if(m_range_indicator != NONE)
				{
					throw std::invalid_argument("duplicate range indicators");
				}
				m_range_indicator = i;
			}
			else if(list[i] == ',')
			{
				total += process_section(list, i);
				m_section_start = NONE;
				m_range_indicator = NONE;
			}
			else if(m_section_start == NONE)
			{
				m_section_start = i;
			}
			// The total is returned as an int: a list naming more CPUs is not a cpuset.
			if(total > INT_MAX)
			{
				throw std::out_of_range("count out of range");
			}
		}
		// The last section has no comma after it. For "0-3,8" the loop added 4 and this adds 1,
		// giving 5; an empty list or a trailing comma leaves no open section and throws.
		total += process_section(list, list.size());
		if(total > INT_MAX)
		{
			throw std::out_of_range("count out of range");
		}
		return static_cast<int>(total);
	}
	catch(const std::exception &e)
	{
		g_logger.format(trovi_logger::SEV_ERROR, "Invalid List Format: %s. Detail: %s",
		                list.c_str(), e.what());
		return m_invalid_value;
	}
}

int cgroup_list_counter::process_section(const std::string &list, size_t end) const
{
	if(m_section_start == NONE)
	{
		throw std::invalid_argument("invalid end of section before start of section");
	}
	if(end == NONE)
	{
		throw std::invalid_argument("invalid end of section");
	}
	if(m_section_start >= end)
	{
		throw std::invalid_argument("invalid section");
	}
	if(m_range_indicator == NONE)
	{
		// Called for its check only: text that is no number throws.
		process_number(list.substr(m_section_start, end - m_section_start));
		return 1;
	}
	const int first =
	    process_number(list.substr(m_section_start, m_range_indicator - m_section_start));
	const int last =
	    process_number(list.substr(m_range_indicator + 1, end - m_range_indicator - 1));
	// A range of one CPU, such as "3-3", is refused too.
	if(first >= last)
	{
		throw std::invalid_argument("invalid range");
	}
	// 0-INT_MAX names one CPU more than an int holds.
	const int64_t count = int64_t(last) - int64_t(first) + 1;
	if(count > INT_MAX)
	{
		throw std::out_of_range("count out of range");
	}
	return static_cast<int>(count);
}

int cgroup_list_counter::process_number(const std::string &text)
{
	// Leading blanks and a sign are accepted and a trailing line feed is not read.
	return std::stoi(text);
}
} // namespace libtrovi
