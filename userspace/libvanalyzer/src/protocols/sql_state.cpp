#include "protocols/sql_state.h"

#include "protocols/request_sorter.h"
#include "protocols/trovi_sql_request_parser.h"

namespace
{
using text_sorter = request_sorter<std::string, trovi_query_details>;
using type_sorter = request_sorter<uint32_t, trovi_query_details>;
using totals_sorter = request_sorter<uint32_t, trovi_request_details>;

void merge_texts(sql_state::text_table *dst, const sql_state::text_table &src)
{
	for(const auto &kv : src)
	{
		(*dst)[kv.first] += kv.second;
	}
}
} // namespace

void sql_state::update(const trovi_partial_transaction *tr, uint64_t duration, bool is_server,
                       uint32_t truncation_size)
{
	trovi_protocol_parser *base = tr->m_protoparser;
	if(base == nullptr)
	{
		return;
	}
	const trovi_protocol_parser::proto type = base->get_type();
	if(type != trovi_protocol_parser::PROTO_MYSQL &&
	   type != trovi_protocol_parser::PROTO_POSTGRES)
	{
		return;
	}
	const auto *parser = static_cast<const trovi_sql_request_parser *>(base);
	if(!parser->m_is_valid || parser->m_msgtype != trovi_sql_request_parser::MT_QUERY ||
	   parser->m_statement == nullptr)
	{
		return;
	}

	const bool failed = parser->m_error_code != 0;
	const int64_t time = static_cast<int64_t>(duration);
	const std::string table_list = parser->m_query_parser.tables();

	text_table *queries = is_server ? &m_server_queries : &m_client_queries;
	trovi_query_details *record = admit_key(
	    queries, truncate_str(parser->m_statement, truncation_size), MAX_QUERY_TABLE_KEYS);
	if(record != nullptr)
	{
		text_sorter::update(record, tr, time, failed, m_percentiles);
	}

	if(!table_list.empty())
	{
		text_table *tables = is_server ? &m_server_tables : &m_client_tables;
		record = admit_key(tables, truncate_str(table_list, truncation_size),
		                   MAX_QUERY_TABLE_KEYS);
		if(record != nullptr)
		{
			text_sorter::update(record, tr, time, failed, m_percentiles);
		}
	}

	type_table *types = is_server ? &m_server_query_types : &m_client_query_types;
	type_sorter::update(&(*types)[parser->m_query_parser.m_statement_type], tr, time, failed,
	                    m_percentiles);

	totals_sorter::update(is_server ? &m_server_totals : &m_client_totals, tr, time, failed,
	                      m_percentiles);
}

void sql_state::add(const sql_state *other)
{
	merge_texts(&m_server_queries, other->m_server_queries);
	merge_texts(&m_client_queries, other->m_client_queries);
	merge_texts(&m_server_tables, other->m_server_tables);
	merge_texts(&m_client_tables, other->m_client_tables);
	type_sorter::merge_maps(&m_server_query_types, &other->m_server_query_types);
	type_sorter::merge_maps(&m_client_query_types, &other->m_client_query_types);
	m_server_totals += other->m_server_totals;
	m_client_totals += other->m_client_totals;
}

void sql_state::clear()
{
	m_server_queries.clear();
	m_client_queries.clear();
	m_server_query_types.clear();
	m_client_query_types.clear();
	m_server_tables.clear();
	m_client_tables.clear();
	m_server_totals = trovi_request_details();
	m_client_totals = trovi_request_details();
}
