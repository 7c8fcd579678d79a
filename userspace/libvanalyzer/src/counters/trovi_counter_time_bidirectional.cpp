#include "counters/trovi_counter_time_bidirectional.h"

#include <algorithm>

trovi_counter_time_bidirectional::trovi_counter_time_bidirectional(
    const trovi_counter_time_bidirectional &other)
    : trovi_counter_percentile_in_out(nullptr, nullptr), m_count_in(other.m_count_in),
      m_count_out(other.m_count_out), m_count_other(other.m_count_other),
      m_time_ns_in(other.m_time_ns_in), m_time_ns_out(other.m_time_ns_out),
      m_time_ns_other(other.m_time_ns_other)
{
	m_percentile_in = copy_estimator(other.m_percentile_in);
	m_percentile_out = copy_estimator(other.m_percentile_out);
}

trovi_counter_time_bidirectional &
trovi_counter_time_bidirectional::operator=(trovi_counter_time_bidirectional &other)
{
	if(this != &other)
	{
		m_count_in = other.m_count_in;
		m_count_out = other.m_count_out;
		m_count_other = other.m_count_other;
		m_time_ns_in = other.m_time_ns_in;
		m_time_ns_out = other.m_time_ns_out;
		m_time_ns_other = other.m_time_ns_other;
		if(other.m_percentile_in)
		{
			m_percentile_in = std::move(other.m_percentile_in);
		}
		if(other.m_percentile_out)
		{
			m_percentile_out = std::move(other.m_percentile_out);
		}
	}
	return *this;
}
