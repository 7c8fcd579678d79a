#pragma once

#include "counters/trovi_connection_counters.h"
#include "counters/trovi_transaction_counters.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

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

	/**
	 * Writes the busiest server ports of by_port into the message's
	 * network_by_serverports: past top_n, the top_n largest by bytes,
	 * largest first (no remainder entry); idle ports (no operation) are
	 * left out after the choice. The table is not const: writing the
	 * transaction counters takes their percentile data.
	 */
	template <class T>
	static void
	filter_and_emit(std::unordered_map<uint16_t, trovi_connection_aggregator> &by_port,
	                T *message, uint16_t top_n, uint32_t sampling_ratio)
	{
		using entry = std::pair<uint16_t, trovi_connection_aggregator *>;
		std::vector<entry> kept;
		kept.reserve(by_port.size());
		for(auto &port : by_port)
		{
			kept.emplace_back(port.first, &port.second);
		}
		if(kept.size() > top_n)
		{
			std::partial_sort(kept.begin(), kept.begin() + top_n, kept.end(),
			                  [](const entry &a, const entry &b)
			                  { return *b.second < *a.second; });
			kept.resize(top_n);
		}
		for(const auto &port : kept)
		{
			if(port.second->operation_count() == 0)
			{
				continue;
			}
			auto *summary = message->add_network_by_serverports();
			summary->set_port(port.first);
			port.second->to_protobuf(summary->mutable_counters(), sampling_ratio);
		}
	}

	/** Operations in and out of both sides, a 32-bit sum. */
	uint32_t operation_count() const
	{
		return m_metrics.m_server.m_count_in + m_metrics.m_server.m_count_out +
		       m_metrics.m_client.m_count_in + m_metrics.m_client.m_count_out;
	}

	trovi_connection_counters m_metrics;
	trovi_transaction_counters m_transaction_metrics;
	uint32_t m_count = 0;
};
