// One interval's MongoDB statistics: per-operation and per-collection tables
// and the totals, server and client side apart.
#pragma once

#include "protocols/protocol_tables.h"
#include "protocols/trovi_request_details.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

class trovi_partial_transaction;
namespace tavrixproto
{
class mongodb_info;
class mongodb_collection_details;
} // namespace tavrixproto

class mongodb_state : public protocol_state_base
{
public:
	using op_table = std::unordered_map<uint32_t, trovi_query_details>;
	using collection_table = std::unordered_map<std::string, trovi_query_details>;
	using collection_appender = std::function<tavrixproto::mongodb_collection_details *()>;

	/** Records a completed request whose parser holds a valid result. */
	void update(const trovi_partial_transaction *tr, uint64_t duration, bool is_server,
	            uint32_t truncation_size);
	void add(const mongodb_state *other);
	void clear();
	void to_protobuf(tavrixproto::mongodb_info *msg, uint32_t sampling_ratio,
	                 uint32_t limit) const;
	void coalesce_protobuf(tavrixproto::mongodb_info *msg, uint32_t sampling_ratio) const;

	void collections_to_protobuf(const collection_table &table,
	                             const collection_appender &append, uint32_t sampling_ratio,
	                             uint32_t limit) const;

	bool has_traffic() const { return !m_server_ops.empty() || !m_client_ops.empty(); }
	/** Whether the state is as clear() leaves it. */
	bool is_blank() const
	{
		return m_server_ops.empty() && m_client_ops.empty() &&
		       m_server_collections.empty() && m_client_collections.empty() &&
		       m_server_totals.is_blank() && m_client_totals.is_blank();
	}

	op_table m_server_ops;
	op_table m_client_ops;
	collection_table m_server_collections;
	collection_table m_client_collections;
	trovi_request_details m_server_totals;
	trovi_request_details m_client_totals;
};
