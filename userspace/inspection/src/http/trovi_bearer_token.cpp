#include "http/trovi_bearer_token.h"

#include "logger/trovi_logger.h"

#include <curl/curl.h>

#include <fstream>

trovi_bearer_token::trovi_bearer_token(const std::string &token_file, bool curl_header)
    : m_token(stringize_file(token_file))
{
	if(!curl_header)
	{
		return;
	}
	while(!m_token.empty() && (m_token.back() == '\r' || m_token.back() == '\n'))
	{
		m_token.pop_back();
	}
	if(m_token.empty())
	{
		return;
	}
	// A line break inside would end the header early and start another one.
	if(!is_header_safe())
	{
		g_logger.log("Bearer token in [" + token_file +
		                 "] holds a line break; no authorization header is sent.",
		             trovi_logger::SEV_WARNING);
		return;
	}
	m_header_list = curl_slist_append(nullptr, ("Authorization: Bearer " + m_token).c_str());
}

trovi_bearer_token::~trovi_bearer_token()
{
	if(m_header_list != nullptr)
	{
		curl_slist_free_all(m_header_list);
	}
}

bool trovi_bearer_token::is_header_safe() const
{
	return !m_token.empty() && m_token.find_first_of("\r\n") == std::string::npos;
}

std::string trovi_bearer_token::stringize_file(const std::string &path)
{
	std::ifstream in(path);
	std::string text;
	std::string line;
	while(std::getline(in, line))
	{
		text += line;
		text += '\n';
	}
	return text;
}
