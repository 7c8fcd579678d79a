// One interval's HTTP statistics of a process, container or host: per-URL
// and per-status-code tables and the totals, server and client side apart.
#pragma once

#include "protocols/protocol_tables.h"
#include "protocols/trovi_request_details.h"

#include <cstdint>
#include <string>
#include <unordered_map>

class trovi_partial_transaction;
namespace tavrixproto
{
class http_info;
}

class trovi_http_state : public protocol_state_base
{
public:
	using url_table = std::unordered_map<std::string, trovi_url_details>;
	using status_table = std::unordered_map<uint32_t, trovi_request_details>;

	/** Records a completed transaction whose HTTP parser holds a valid result. */
	void update(const trovi_partial_transaction *tr, uint64_t duration, bool is_server,
	            uint32_t truncation_size);
	void add(const trovi_http_state *other);
	void clear();
	void to_protobuf(tavrixproto::http_info *msg, uint32_t sampling_ratio,
	                 uint32_t limit) const;
	void coalesce_protobuf(tavrixproto::http_info *msg, uint32_t sampling_ratio) const;

	void url_table_to_protobuf(tavrixproto::http_info *msg, const url_table *table,
	                           bool is_server, uint32_t sampling_ratio, uint32_t limit) const;
	void status_code_table_to_protobuf(tavrixproto::http_info *msg, const status_table *table,
	                                   bool is_server, uint32_t sampling_ratio,
	                                   uint32_t limit) const;

	bool has_traffic() const
	{
		return !m_server_status_codes.empty() || !m_client_status_codes.empty();
	}
	/** Whether the state is as clear() leaves it. */
	bool is_blank() const
	{
		return m_server_urls.empty() && m_client_urls.empty() &&
		       m_server_status_codes.empty() && m_client_status_codes.empty() &&
		       m_server_totals.is_blank() && m_client_totals.is_blank();
	}

	url_table m_server_urls;
	url_table m_client_urls;
	status_table m_server_status_codes;
	status_table m_client_status_codes;
	trovi_request_details m_server_totals;
	trovi_request_details m_client_totals;
};
