#include "counters/trovi_counter_time_bytes.h"

#include "counters/trovi_counter_time.h"

trovi_counter_time_bytes::trovi_counter_time_bytes(const trovi_counter_time_bytes &other)
    : trovi_counter_time_bidirectional(other), m_bytes_in(other.m_bytes_in),
      m_bytes_out(other.m_bytes_out), m_bytes_other(other.m_bytes_other)
{
}

trovi_counter_time_bytes &trovi_counter_time_bytes::operator=(trovi_counter_time_bytes &other)
{
	if(this != &other)
	{
		trovi_counter_time_bidirectional::operator=(other);
		m_bytes_in = other.m_bytes_in;
		m_bytes_out = other.m_bytes_out;
		m_bytes_other = other.m_bytes_other;
	}
	return *this;
}

void trovi_counter_time_bytes::add(const trovi_counter_time_bidirectional *other, bool skip_counts)
{
	m_time_ns_in += other->m_time_ns_in;
	m_time_ns_out += other->m_time_ns_out;
	m_time_ns_other += other->m_time_ns_other;
	if(!skip_counts)
	{
		m_count_in += other->m_count_in;
		m_count_out += other->m_count_out;
		m_count_other += other->m_count_other;
	}
	merge_estimator(m_percentile_in, other->m_percentile_in, true);
	merge_estimator(m_percentile_out, other->m_percentile_out, true);
}

void trovi_counter_time_bytes::add(const trovi_counter_time *other)
{
	m_count_other += other->m_count;
	m_time_ns_other += other->m_time_ns;
}
