#include "counters/trovi_error_counters.h"

void trovi_error_counters::clear()
{
	m_count = 0;
	m_count_file = 0;
	m_count_file_open = 0;
	m_count_net = 0;
}

void trovi_error_counters::add(const trovi_error_counters *other)
{
	m_count += other->m_count;
	m_count_file += other->m_count_file;
	m_count_file_open += other->m_count_file_open;
	m_count_net += other->m_count_net;
}
