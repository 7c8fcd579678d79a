#include "protocols/trovi_protostate_marker.h"

#include "protocols/trovi_protostate.h"
#include "protocols/trovi_url_group.h"

namespace
{
template <typename L, typename T> void append_entries(L *list, T *table)
{
	for(auto it = table->begin(); it != table->end(); ++it)
	{
		list->push_back(it);
	}
}

void match_urls(trovi_http_state::url_table *table)
{
	for(auto &kv : *table)
	{
		kv.second.match_url_if_unmatched(c_url_groups.get_value(), kv.first);
	}
}
} // namespace

void trovi_http_marker::add(trovi_http_state *state)
{
	if(c_url_groups_enabled.get_value())
	{
		match_urls(&state->m_server_urls);
		match_urls(&state->m_client_urls);
	}
	append_entries(&m_server_status_list, &state->m_server_status_codes);
	append_entries(&m_client_status_list, &state->m_client_status_codes);
	append_entries(&m_server_url_list, &state->m_server_urls);
	append_entries(&m_client_url_list, &state->m_client_urls);
}

void trovi_http_marker::mark_top(size_t n)
{
	if(c_url_groups_enabled.get_value())
	{
		using group_sorter =
		    group_request_sorter<std::string, trovi_url_details, trovi_url_group>;
		group_sorter::mark_top(&m_server_url_list, n);
		group_sorter::mark_top(&m_client_url_list, n);
	}
	else
	{
		url_sorter::mark_top(&m_server_url_list, n);
		url_sorter::mark_top(&m_client_url_list, n);
	}
	status_sorter::mark_top_by(&m_server_status_list, n, status_sorter::cmp_ncalls, false);
	status_sorter::mark_top_by(&m_client_status_list, n, status_sorter::cmp_ncalls, false);
}

void trovi_sql_marker::add(sql_state *state)
{
	append_entries(&m_server_query_list, &state->m_server_queries);
	append_entries(&m_client_query_list, &state->m_client_queries);
	append_entries(&m_server_query_type_list, &state->m_server_query_types);
	append_entries(&m_client_query_type_list, &state->m_client_query_types);
	append_entries(&m_server_table_list, &state->m_server_tables);
	append_entries(&m_client_table_list, &state->m_client_tables);
}

void trovi_sql_marker::mark_top(size_t n)
{
	text_sorter::mark_top(&m_server_query_list, n);
	text_sorter::mark_top(&m_client_query_list, n);
	type_sorter::mark_top(&m_server_query_type_list, n);
	type_sorter::mark_top(&m_client_query_type_list, n);
	text_sorter::mark_top(&m_server_table_list, n);
	text_sorter::mark_top(&m_client_table_list, n);
}

void trovi_protostate_marker::add(trovi_protostate *state)
{
	m_http_marker.add(&state->m_http);
	m_mysql_marker.add(&state->m_mysql);
	m_postgres_marker.add(&state->m_postgres);
	append_entries(&m_mongodb_server_op_list, &state->m_mongodb.m_server_ops);
	append_entries(&m_mongodb_client_op_list, &state->m_mongodb.m_client_ops);
	append_entries(&m_mongodb_server_collection_list, &state->m_mongodb.m_server_collections);
	append_entries(&m_mongodb_client_collection_list, &state->m_mongodb.m_client_collections);
}

void trovi_protostate_marker::mark_top(size_t n)
{
	m_http_marker.mark_top(n);
	m_mysql_marker.mark_top(n);
	m_postgres_marker.mark_top(n);
	op_sorter::mark_top(&m_mongodb_server_op_list, n);
	op_sorter::mark_top(&m_mongodb_client_op_list, n);
	collection_sorter::mark_top(&m_mongodb_server_collection_list, n);
	collection_sorter::mark_top(&m_mongodb_client_collection_list, n);
}
