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

/** What uri::mask_credentials hides of an address and what it writes instead. */
struct credential_mask
{
	/** Written in place of the hidden part. */
	const char *replacement;
	/** Keeps the user name and hides only what follows its first ":". */
	bool keep_user;
	/**
	 * false: the text is one address, perhaps malformed; the secret runs
	 * from after "://" (from the start without one) to the text's last "@",
	 * so a password holding "/" or "@" is hidden whole.
	 * true: the text may hold several addresses among other words; each
	 * "://" starts one whose authority ends at the first of "/?#", a blank,
	 * "," or ";", and only an "@" inside that authority ends a secret.
	 */
	bool in_free_text;
};

/**
 * One parsed URI (scheme, user, password, host, port, path, query) that
 * renders back to text with its credentials hidden unless asked for, so
 * endpoints from the configuration can be logged safely.
 */
class uri
{
public:
	/** Reserved characters of URI components. */
	static const std::string SPECIAL_CHARS;
	/** The other printable characters that are neither letters nor digits. */
	static const std::string AMBIGUOUS_CHARS;

	/** The text that stands for a hidden secret wherever configuration is shown. */
	static constexpr const char *MASK_TEXT = "********";
	/** "***:***" for user and password, the text read as one address: logs, errors. */
	static constexpr credential_mask LOGGED = {"***:***", false, false};
	/** MASK_TEXT for the password (the user part when it has none) of every address. */
	static constexpr credential_mask SHOWN = {MASK_TEXT, true, true};

	/**
	 * Throws trovi_exception "Invalid URI: [...]" (credentials masked as
	 * LOGGED) or "Invalid credentials format.".
	 */
	explicit uri(std::string text);

	int get_well_known_port() const;
	/** show_credentials false writes "***:***@" in place of the user and password. */
	std::string to_string(bool show_credentials) const;
	/** Whether the scheme equals the given one, ignoring case. */
	bool is(const std::string &scheme) const;
	/**
	 * Replaces the path when the whole URI stays valid; otherwise throws
	 * trovi_exception "Invalid URI Path: [path]" and keeps the old path.
	 */
	void set_path(const std::string &path);
	/** Replaces the user information; rendered as written (not encoded). */
	void set_credentials(const std::string &user, const std::string &password)
	{
		m_user = user;
		m_password = password;
	}

	/**
	 * Letters and digits as they are, every other byte as "%" and two
	 * upper-case hexadecimal digits (extra can add nothing: the two class
	 * sets already hold every other printable character).
	 */
	static std::string encode(const std::string &text, const std::string &extra = "");
	/**
	 * Percent sequences become their bytes; with query, "+" becomes a blank
	 * after the first "?". A malformed sequence throws trovi_exception.
	 */
	static std::string decode(const std::string &text, bool query);
	/** Throws as the constructor would for the text. */
	static void check(std::string text);
	/** The text with the credentials of its addresses hidden as the mask says. */
	static std::string mask_credentials(const std::string &text, const credential_mask &mask);
	/** to_string(false) of the text, or the text masked as LOGGED when it does not parse. */
	static std::string hide_credentials(const std::string &text);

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
