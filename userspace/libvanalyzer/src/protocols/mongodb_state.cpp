#include "protocols/mongodb_state.h"

#include "protocols/request_sorter.h"
#include "protocols/trovi_mongodb_parser.h"

namespace
{
using op_sorter = request_sorter<uint32_t, trovi_query_details>;
using collection_sorter = request_sorter<std::string, trovi_query_details>;
using totals_sorter = request_sorter<uint32_t, trovi_request_details>;

void merge_collections(mongodb_state::collection_table *dst,
                       const mongodb_state::collection_table &src)
{
	for(const auto &kv : src)
	{
		(*dst)[kv.first] += kv.second;
	}
}
} // namespace

void mongodb_state::update(const trovi_partial_transaction *tr, uint64_t duration, bool is_server,
                           uint32_t truncation_size)
{
	trovi_protocol_parser *base = tr->m_protoparser;
	if(base == nullptr || base->get_type() != trovi_protocol_parser::PROTO_MONGODB)
	{
		return;
	}
	const auto *parser = static_cast<const trovi_mongodb_parser *>(base);
	if(!parser->m_is_valid)
	{
		return;
	}

	const bool failed = parser->m_error_code != 0;
	const int64_t time = static_cast<int64_t>(duration);

	if(parser->m_collection != nullptr)
	{
		collection_table *collections =
		    is_server ? &m_server_collections : &m_client_collections;
		trovi_query_details *record =
		    admit_key(collections, truncate_str(parser->m_collection, truncation_size),
		              MAX_QUERY_TABLE_KEYS);
		if(record != nullptr)
		{
			collection_sorter::update(record, tr, time, failed, m_percentiles);
		}
	}

	op_table *ops = is_server ? &m_server_ops : &m_client_ops;
	op_sorter::update(&(*ops)[parser->m_opcode], tr, time, failed, m_percentiles);

	totals_sorter::update(is_server ? &m_server_totals : &m_client_totals, tr, time, failed,
	                      m_percentiles);
}

void mongodb_state::add(const mongodb_state *other)
{
	op_sorter::merge_maps(&m_server_ops, &other->m_server_ops);
	op_sorter::merge_maps(&m_client_ops, &other->m_client_ops);
	merge_collections(&m_server_collections, other->m_server_collections);
	merge_collections(&m_client_collections, other->m_client_collections);
	m_server_totals += other->m_server_totals;
	m_client_totals += other->m_client_totals;
}

void mongodb_state::clear()
{
	m_server_ops.clear();
	m_client_ops.clear();
	m_server_collections.clear();
	m_client_collections.clear();
	m_server_totals = trovi_request_details();
	m_client_totals = trovi_request_details();
}
