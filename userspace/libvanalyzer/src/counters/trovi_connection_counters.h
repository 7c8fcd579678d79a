#pragma once

#include "counters/trovi_counter_bytes.h"

namespace tavrixproto
{
class connection_categories;
}

/** Traffic of a connection or connection aggregate, seen from the server and the client side. */
class trovi_connection_counters
{
public:
	void clear();
	void add(const trovi_connection_counters *other);
	/** Writes both sides into the message's server and client counters. */
	void to_protobuf(tavrixproto::connection_categories *message,
	                 uint32_t sampling_ratio) const;

	trovi_counter_bytes m_server;
	trovi_counter_bytes m_client;
	/** Failed operations on the connection in the interval. */
	uint32_t m_error_count = 0;
};
