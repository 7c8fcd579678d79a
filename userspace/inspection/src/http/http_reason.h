#pragma once

#include <map>
#include <string>

/** Reason phrases of HTTP status codes, as the HTTP clients print them in their errors. */
class http_reason
{
public:
	/** The phrase of a status code; empty when the code is not known. */
	static std::string get(int status);
	/** Every known code with its phrase. */
	static const std::map<int, std::string> &all() { return m_http_reason; }

private:
	static const std::map<int, std::string> m_http_reason;
};
