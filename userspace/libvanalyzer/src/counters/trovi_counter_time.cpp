#include "counters/trovi_counter_time.h"

#include "counters/trovi_counter_time_bidirectional.h"
#include "counters/trovi_counter_time_bytes.h"

trovi_counter_time::trovi_counter_time(const trovi_counter_time &other)
    : trovi_counter_percentile(nullptr, nullptr), m_count(other.m_count), m_time_ns(other.m_time_ns)
{
	m_percentile = copy_estimator(other.m_percentile);
}

trovi_counter_time &trovi_counter_time::operator=(trovi_counter_time &other)
{
	if(this != &other)
	{
		m_count = other.m_count;
		m_time_ns = other.m_time_ns;
		if(other.m_percentile)
		{
			m_percentile = std::move(other.m_percentile);
		}
	}
	return *this;
}

void trovi_counter_time::add(const trovi_counter_time_bidirectional *other)
{
	m_count += other->m_count_in + other->m_count_out + other->m_count_other;
	m_time_ns += other->m_time_ns_in + other->m_time_ns_out + other->m_time_ns_other;
	merge_estimator(m_percentile, other->m_percentile_in, true);
	merge_estimator(m_percentile, other->m_percentile_out, true);
}

void trovi_counter_time::add(const trovi_counter_time_bytes *other)
{
	m_count += other->m_count_in + other->m_count_out + other->m_count_other;
	m_time_ns += other->m_time_ns_in + other->m_time_ns_out + other->m_time_ns_other;
}

void trovi_counter_time::subtract(uint32_t n, uint64_t t)
{
	if(m_count >= n && m_time_ns >= t)
	{
		m_count -= n;
		m_time_ns -= t;
	}
	else
	{
		m_count = 0;
		m_time_ns = 0;
	}
}
