/*
 * Merges the figures of two request records, attaches latency estimators, tags URL records with
 * their matching groups and shortens text. A call count of 0 marks a record as unset, and that
 * decides whether a merge copies or adds.
 */
#include "protocols/trovi_request_details.h"

#include "counters/percentile.h"
#include "protocols/trovi_url_group.h"

#include <algorithm>

trovi_request_details &trovi_request_details::operator+=(const trovi_request_details &other)
{
	if(m_ncalls == 0)
	{
		m_ncalls = other.m_ncalls;
		m_nerrors = other.m_nerrors;
		m_time_max = other.m_time_max;
		m_bytes_in = other.m_bytes_in;
		m_bytes_out = other.m_bytes_out;
		m_flags = other.m_flags;
		m_time_tot = other.m_time_tot;
		// A new estimator is built rather than shared, so later merges into this record leave the
		// other's data alone.
		m_percentile = other.m_percentile
		                   ? std::make_shared<percentile>(*other.m_percentile)
		                   : nullptr;
		return *this;
	}

	m_ncalls += other.m_ncalls;
	m_nerrors += other.m_nerrors;
	m_time_tot += other.m_time_tot;
	if(m_percentile && other.m_percentile)
	{
		m_percentile->merge(other.m_percentile.get());
	}
	m_bytes_in += other.m_bytes_in;
	m_bytes_out += other.m_bytes_out;
	m_time_max = std::max(m_time_max, other.m_time_max);
	return *this;
}

void trovi_request_details::set_percentiles(const std::set<double> &percentiles)
{
	if(!percentiles.empty())
	{
		m_percentile =
		    std::make_shared<percentile>(percentiles, percentile::STANDARD_MAX_ERROR);
	}
}

void trovi_url_details::match_url_if_unmatched(const group_map &groups, const std::string &url)
{
	if(m_matched)
	{
		return;
	}
	for(const auto &entry : groups)
	{
		if(entry.second->contains(url))
		{
			m_url_groups.insert(entry.second);
		}
	}
	// Set even when no group matched, so the patterns are not run again.
	m_matched = true;
}

std::string truncate_str(const std::string &text, uint32_t max_len)
{
	static const std::string ellipsis = "...";
	if(max_len >= text.size())
	{
		return text;
	}
	// Keeps the unsigned subtraction below from wrapping: a limit of 2 gives "..", while 8 turns
	// "abcdefghij" into "abcde...".
	if(max_len < ellipsis.size())
	{
		return ellipsis.substr(0, max_len);
	}
	return text.substr(0, max_len - ellipsis.size()) + ellipsis;
}
