#pragma once

#include <string>

struct curl_slist;

/**
 * A bearer token read from a file, with the ready "Authorization: Bearer "
 * header list for libcurl. Immutable once built; held through a shared
 * pointer, so it is neither copied nor moved (the list is freed once).
 */
class trovi_bearer_token
{
public:
	/** Reads the token; with curl_header, trailing CR and LF go and the header is built. */
	trovi_bearer_token(const std::string &token_file, bool curl_header = true);
	~trovi_bearer_token();
	trovi_bearer_token(const trovi_bearer_token &) = delete;
	trovi_bearer_token &operator=(const trovi_bearer_token &) = delete;

	/** The file's lines, each followed by "\n"; empty when it cannot be read. */
	static std::string stringize_file(const std::string &path);

	const std::string &get_token() const { return m_token; }
	/** Whether the token is non-empty and may stand in one header line (no CR or LF). */
	bool is_header_safe() const;
	/** Null when no header was built. */
	curl_slist *get_token_header() const { return m_header_list; }

private:
	std::string m_token;
	curl_slist *m_header_list = nullptr;
};
