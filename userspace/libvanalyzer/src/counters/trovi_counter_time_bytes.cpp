/*
 * Extends assignment to the bytes and adds in counters that carry no bytes, with or without
 * estimators.
 */
#include "counters/trovi_counter_time_bytes.h"

trovi_counter_time_bytes &trovi_counter_time_bytes::operator=(trovi_counter_time_bytes &other)
{
	if(this != &other)
	{
		trovi_counter_time_bidirectional::operator=(other);
		trovi_bytes_values::operator=(other);
	}
	return *this;
}

void trovi_counter_time_bytes::add(const trovi_counter_time_bidirectional *other, bool skip_counts)
{
	// The cast picks the overload for plain values; without it this method would call itself
	// forever.
	add(static_cast<const trovi_bidirectional_values *>(other), skip_counts);
	merge_estimators(*other, true);
}

void trovi_counter_time_bytes::add(const trovi_bidirectional_values *other, bool skip_counts)
{
	m_time_ns_in += other->m_time_ns_in;
	m_time_ns_out += other->m_time_ns_out;
	m_time_ns_other += other->m_time_ns_other;
	// Skipping them lets time be added to operations that are already counted.
	if(!skip_counts)
	{
		m_count_in += other->m_count_in;
		m_count_out += other->m_count_out;
		m_count_other += other->m_count_other;
	}
}

void trovi_counter_time_bytes::add(const trovi_time_values *other)
{
	m_count_other += other->m_count;
	m_time_ns_other += other->m_time_ns;
}
