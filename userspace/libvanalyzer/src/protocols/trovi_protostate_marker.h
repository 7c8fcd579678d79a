// The top-N selection over the protocol states reported in one flush: the
// candidate lists gather the same table of every state added, so the states'
// entries compete for the same places. A marker lives for one selection;
// the tables must not change between add and the writing.
#pragma once

#include "protocols/request_sorter.h"
#include "protocols/trovi_request_details.h"

#include <cstddef>
#include <cstdint>
#include <string>

class trovi_http_state;
class sql_state;
class trovi_protostate;

class trovi_http_marker
{
public:
	/** Gathers the state's four tables; with grouping on, matches its URLs first. */
	void add(trovi_http_state *state);
	void mark_top(size_t n);

private:
	using url_sorter = request_sorter<std::string, trovi_url_details>;
	using status_sorter = request_sorter<uint32_t, trovi_request_details>;

	url_sorter::list m_server_url_list;
	url_sorter::list m_client_url_list;
	status_sorter::list m_server_status_list;
	status_sorter::list m_client_status_list;
};

class trovi_sql_marker
{
public:
	void add(sql_state *state);
	void mark_top(size_t n);

private:
	using text_sorter = request_sorter<std::string, trovi_query_details>;
	using type_sorter = request_sorter<uint32_t, trovi_query_details>;

	text_sorter::list m_server_query_list;
	text_sorter::list m_client_query_list;
	type_sorter::list m_server_query_type_list;
	type_sorter::list m_client_query_type_list;
	text_sorter::list m_server_table_list;
	text_sorter::list m_client_table_list;
};

class trovi_protostate_marker
{
public:
	void add(trovi_protostate *state);
	void mark_top(size_t n);

private:
	using op_sorter = request_sorter<uint32_t, trovi_query_details>;
	using collection_sorter = request_sorter<std::string, trovi_query_details>;

	trovi_http_marker m_http_marker;
	trovi_sql_marker m_mysql_marker;
	trovi_sql_marker m_postgres_marker;
	op_sorter::list m_mongodb_server_op_list;
	op_sorter::list m_mongodb_client_op_list;
	collection_sorter::list m_mongodb_server_collection_list;
	collection_sorter::list m_mongodb_client_collection_list;
};
