#pragma once

#include "counters/trovi_connection_counters.h"
#include "counters/trovi_transaction_counters.h"

class trovi_connection;
namespace tavrixproto
{
class connection_categories;
}

/** Connections summed into one group (for example by server port) for the sample. */
class trovi_connection_aggregator
{
public:
	void clear();
	void add(const trovi_connection *connection);
	/** Only the client side's traffic, with the connection's transactions. */
	void add_client(const trovi_connection *connection);
	/** Only the server side's traffic, with the connection's transactions. */
	void add_server(const trovi_connection *connection);
	void to_protobuf(tavrixproto::connection_categories *message, uint32_t sampling_ratio);
	/** Orders groups by their total bytes, both sides and directions. */
	bool operator<(const trovi_connection_aggregator &other) const;

	trovi_connection_counters m_metrics;
	trovi_transaction_counters m_transaction_metrics;
	uint32_t m_count = 0;
};
