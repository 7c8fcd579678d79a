/*
 * Sums the byte, operation and transaction counters of many connections into one group and writes
 * the result to the sample message. The add methods feed the sums, to_protobuf reads them out, and
 * clear empties the group for reuse. Ordering by total bytes lets filter_and_emit choose the
 * busiest ports.
 */
#include "connections/trovi_connection_aggregator.h"

#include "connections/trovi_connection.h"
#include "tavrix.pb.h"

namespace
{

uint32_t total_bytes(const trovi_connection_counters &metrics)
{
	return metrics.m_server.m_bytes_in + metrics.m_server.m_bytes_out +
	       metrics.m_client.m_bytes_in + metrics.m_client.m_bytes_out;
}

} // namespace

void trovi_connection_aggregator::clear()
{
	m_metrics.clear();
	m_transaction_metrics.clear();
	m_count = 0;
}

void trovi_connection_aggregator::add(const trovi_connection *connection)
{
	m_metrics.add(&connection->m_metrics);
	m_transaction_metrics.add(&connection->m_transaction_metrics);
	++m_count;
}

// The transactions are added whole, as in add_server. Passing one connection to both methods of
// the same group counts its transactions twice and raises m_count by 2.
void trovi_connection_aggregator::add_client(const trovi_connection *connection)
{
	m_metrics.m_client.add(&connection->m_metrics.m_client);
	m_transaction_metrics.add(&connection->m_transaction_metrics);
	++m_count;
}

void trovi_connection_aggregator::add_server(const trovi_connection *connection)
{
	m_metrics.m_server.add(&connection->m_metrics.m_server);
	m_transaction_metrics.add(&connection->m_transaction_metrics);
	++m_count;
}

void trovi_connection_aggregator::to_protobuf(tavrixproto::connection_categories *message,
                                              uint32_t sampling_ratio)
{
	m_metrics.to_protobuf(message, sampling_ratio);
	m_transaction_metrics.to_protobuf(message->mutable_transaction_counters(),
	                                  message->mutable_max_transaction_counters(),
	                                  sampling_ratio);
	// The connection count goes out as it is, without the sampling ratio.
	message->set_n_aggregated_connections(m_count);
}

bool trovi_connection_aggregator::operator<(const trovi_connection_aggregator &other) const
{
	return total_bytes(m_metrics) < total_bytes(other.m_metrics);
}
