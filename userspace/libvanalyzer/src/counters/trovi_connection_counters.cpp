/*
 * Clears and sums both sides of the traffic together with the failure count, which wraps at 32
 * bits.
 */
#include "counters/trovi_connection_counters.h"

void trovi_connection_counters::clear()
{
	m_server.clear();
	m_client.clear();
	m_error_count = 0;
}

void trovi_connection_counters::add(const trovi_connection_counters *other)
{
	m_server.add(&other->m_server);
	m_client.add(&other->m_client);
	m_error_count += other->m_error_count;
}
