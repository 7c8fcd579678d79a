/*
 * Keeps four independent 32-bit sums, so merging two counters gives the same result as counting
 * all their operations in one, wrap included.
 */
#include "counters/trovi_counter_bytes.h"

void trovi_counter_bytes::clear()
{
	m_count_in = 0;
	m_count_out = 0;
	m_bytes_in = 0;
	m_bytes_out = 0;
}

// bytes covers all n operations together.
void trovi_counter_bytes::add_in(uint32_t n, uint32_t bytes)
{
	m_count_in += n;
	m_bytes_in += bytes;
}

void trovi_counter_bytes::add_out(uint32_t n, uint32_t bytes)
{
	m_count_out += n;
	m_bytes_out += bytes;
}

void trovi_counter_bytes::add(const trovi_counter_bytes *other)
{
	m_count_in += other->m_count_in;
	m_count_out += other->m_count_out;
	m_bytes_in += other->m_bytes_in;
	m_bytes_out += other->m_bytes_out;
}
