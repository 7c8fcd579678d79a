#include "http/trovi_curl_http_headers.h"

#include <curl/curl.h>

trovi_curl_http_headers::~trovi_curl_http_headers()
{
	curl_slist_free_all(m_list);
}

void trovi_curl_http_headers::add(const std::string &line)
{
	curl_slist *list = curl_slist_append(m_list, line.c_str());
	if(list != nullptr)
	{
		m_list = list;
	}
}
