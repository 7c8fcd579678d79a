#pragma once

#include <cstdint>
#include <string>

/** Component boundaries of a URI text, as offsets (end exclusive); all zero on error. */
struct parsed_uri
{
	uint8_t error;
	uint16_t field_set;
	uint16_t scheme_start, scheme_end;
	uint16_t user_info_start, user_info_end;
	uint16_t host_start, host_end;
	uint16_t port;
	uint16_t path_start, path_end;
	uint16_t query_start, query_end;
	uint16_t fragment_start, fragment_end;
};

extern "C" parsed_uri parse_uri(const char *text);

/**
 * One parsed URI (scheme, user, password, host, port, path, query) that
 * renders back to text with its credentials hidden unless asked for, so
 * endpoints from the configuration can be logged safely.
 */
class uri
{
public:
	/** Throws trovi_exception "Invalid URI: [...]" or "Invalid credentials format.". */
	explicit uri(std::string text);

	int get_well_known_port() const;
	/** show_credentials false writes "***:***@" in place of the user and password. */
	std::string to_string(bool show_credentials) const;
	/** Whether the scheme equals the given one, ignoring case. */
	bool is(const std::string &scheme) const;
	/** Throws as the constructor would for the text. */
	static void check(std::string text);

	const std::string &get_scheme() const { return m_scheme; }
	const std::string &get_user() const { return m_user; }
	const std::string &get_password() const { return m_password; }
	const std::string &get_host() const { return m_host; }
	const std::string &get_path() const { return m_path; }
	const std::string &get_query() const { return m_query; }
	int get_port() const { return m_port; }
	bool has_port() const { return m_has_port; }

private:
	std::string m_scheme;
	std::string m_user;
	std::string m_password;
	std::string m_host;
	std::string m_path;
	std::string m_query;
	int m_port = 0;
	bool m_has_port = true;
};
