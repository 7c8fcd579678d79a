#include "protocols/trovi_http_state.h"

#include "protocols/protocol_http.h"
#include "protocols/request_sorter.h"
#include "protocols/trovi_http_parser.h"

namespace
{
using status_sorter = request_sorter<uint32_t, trovi_request_details>;
using url_sorter = request_sorter<std::string, trovi_url_details>;

void merge_urls(trovi_http_state::url_table *dst, const trovi_http_state::url_table &src)
{
	for(const auto &kv : src)
	{
		(*dst)[kv.first] += kv.second;
	}
}
} // namespace

void trovi_http_state::update(const trovi_partial_transaction *tr, uint64_t duration,
                              bool is_server, uint32_t truncation_size)
{
	trovi_protocol_parser *base = tr->m_protoparser;
	if(base == nullptr || base->get_type() != trovi_protocol_parser::PROTO_HTTP)
	{
		return;
	}
	const auto *parser = static_cast<const trovi_http_parser *>(base);
	if(!parser->m_is_valid)
	{
		return;
	}

	const uint32_t status = static_cast<uint32_t>(parser->m_status_code);
	const bool failed = status >= 400 && status <= 599;
	const int64_t time = static_cast<int64_t>(duration);

	status_sorter::update(is_server ? &m_server_totals : &m_client_totals, tr, time, failed,
	                      m_percentiles);

	const uint32_t url_limit = c_http_url_table_size.get_value();
	if(url_limit != 0 && parser->m_url != nullptr)
	{
		url_table *urls = is_server ? &m_server_urls : &m_client_urls;
		trovi_url_details *record =
		    admit_key(urls, truncate_str(parser->m_url, truncation_size), url_limit);
		if(record != nullptr)
		{
			url_sorter::update(record, tr, time, failed, m_percentiles);
		}
	}

	status_table *codes = is_server ? &m_server_status_codes : &m_client_status_codes;
	(*codes)[status].m_ncalls++;
}

void trovi_http_state::add(const trovi_http_state *other)
{
	merge_urls(&m_server_urls, other->m_server_urls);
	merge_urls(&m_client_urls, other->m_client_urls);
	status_sorter::merge_maps(&m_server_status_codes, &other->m_server_status_codes);
	status_sorter::merge_maps(&m_client_status_codes, &other->m_client_status_codes);
	m_server_totals += other->m_server_totals;
	m_client_totals += other->m_client_totals;
}

void trovi_http_state::clear()
{
	m_server_urls.clear();
	m_client_urls.clear();
	m_server_status_codes.clear();
	m_client_status_codes.clear();
	m_server_totals = trovi_request_details();
	m_client_totals = trovi_request_details();
}
