// One interval's MySQL or PostgreSQL statistics: per-statement, per-type
// and per-table-list tables and the totals, server and client side apart.
#pragma once

#include "protocols/protocol_tables.h"
#include "protocols/trovi_request_details.h"

#include <cstdint>
#include <string>
#include <unordered_map>

class trovi_partial_transaction;
namespace tavrixproto
{
class sql_info;
}

class sql_state : public protocol_state_base
{
public:
	using text_table = std::unordered_map<std::string, trovi_query_details>;
	using type_table = std::unordered_map<uint32_t, trovi_query_details>;

	/** Records a completed query whose parser holds a valid result. */
	void update(const trovi_partial_transaction *tr, uint64_t duration, bool is_server,
	            uint32_t truncation_size);
	void add(const sql_state *other);
	void clear();
	void to_protobuf(tavrixproto::sql_info *msg, uint32_t sampling_ratio, uint32_t limit) const;
	void coalesce_protobuf(tavrixproto::sql_info *msg, uint32_t sampling_ratio) const;

	/** is_query_table: statements, else table lists. */
	void query_table_to_protobuf(tavrixproto::sql_info *msg, const text_table *table,
	                             bool is_server, uint32_t sampling_ratio, bool is_query_table,
	                             uint32_t limit) const;
	void query_type_table_to_protobuf(tavrixproto::sql_info *msg, const type_table *table,
	                                  bool is_server, uint32_t sampling_ratio,
	                                  uint32_t limit) const;

	bool has_traffic() const { return !m_server_queries.empty() || !m_client_queries.empty(); }
	/** Whether the state is as clear() leaves it. */
	bool is_blank() const
	{
		return m_server_queries.empty() && m_client_queries.empty() &&
		       m_server_query_types.empty() && m_client_query_types.empty() &&
		       m_server_tables.empty() && m_client_tables.empty() &&
		       m_server_totals.is_blank() && m_client_totals.is_blank();
	}

	text_table m_server_queries;
	text_table m_client_queries;
	type_table m_server_query_types;
	type_table m_client_query_types;
	text_table m_server_tables;
	text_table m_client_tables;
	trovi_request_details m_server_totals;
	trovi_request_details m_client_totals;
};
