#pragma once

#include <string>

struct curl_slist;

/**
 * Extra request header lines handed to libcurl as CURLOPT_HTTPHEADER. Owns
 * its list; not copyable, since libcurl keeps pointers into it.
 */
class trovi_curl_http_headers
{
public:
	trovi_curl_http_headers() = default;
	~trovi_curl_http_headers();
	trovi_curl_http_headers(const trovi_curl_http_headers &) = delete;
	trovi_curl_http_headers &operator=(const trovi_curl_http_headers &) = delete;

	void add(const std::string &line);
	/** Null while no line was added. */
	curl_slist *ptr() const { return m_list; }

private:
	curl_slist *m_list = nullptr;
};
