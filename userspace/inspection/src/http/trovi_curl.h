#pragma once

#include "http/trovi_curl_http_headers.h"
#include "uri/uri.h"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>

class trovi_ssl;
class trovi_bearer_token;
typedef void CURL;

/**
 * A blocking HTTP(S) client over one libcurl easy handle: each get_data is
 * one request against the client's URL, with TLS material and a bearer
 * token applied at construction. Redirects are followed here, not by
 * libcurl, so that credentials stay with the origin they were configured
 * for: a hop to another scheme, host or port carries neither the URL's user
 * and password nor any Authorization header. Used by one thread at a time.
 */
class trovi_curl
{
public:
	/** Redirects followed within one get_data call before it fails. */
	static constexpr int MAX_REDIRECTS = 5;
	static constexpr size_t LOCATION_SIZE = 102400;
	/** The largest body one request may bring, counted after decoding. */
	static constexpr size_t MAX_BODY_SIZE = 104857600;

	trovi_curl(const uri &url, long timeout_ms, bool debug = false);
	trovi_curl(const uri &url, const std::string &bearer_token_file, long timeout_ms,
	           bool debug = false);
	trovi_curl(const uri &url, const std::string &cert, const std::string &key,
	           const std::string &key_password, const std::string &ca_cert, bool verify_peer,
	           const std::string &cert_type, const std::string &bearer_token_file,
	           long timeout_ms, bool debug = false);
	trovi_curl(const uri &url, std::shared_ptr<trovi_ssl> ssl,
	           std::shared_ptr<trovi_bearer_token> bt, long timeout_ms, bool debug = false);
	~trovi_curl();
	trovi_curl(const trovi_curl &) = delete;
	trovi_curl &operator=(const trovi_curl &) = delete;

	/** One request; the body (or libcurl's error text) goes to out. */
	bool get_data(std::ostream &out);
	/** The body, or empty on failure (logged when report_errors). */
	std::string get_data(bool report_errors);
	/**
	 * Bodies past max_bytes (decoded) end the transfer and fail the request
	 * with body_cut() true; with keep_head the output keeps the first
	 * max_bytes, else it holds the error text.
	 */
	void set_max_body(size_t max_bytes, bool keep_head = false)
	{
		m_max_body = max_bytes;
		m_keep_head = keep_head;
	}
	bool body_cut() const { return m_body_cut; }
	/** Appends to the request body and adds its Content-Length line. */
	void set_body(const std::string &data);

	CURL *easy_handle() const { return m_handle; }
	trovi_curl_http_headers &extra_headers() { return m_extra_headers; }
	const uri &get_url() const { return m_url; }
	long get_status_code() const { return m_status_code; }

	static void init_ssl(CURL *handle, const std::shared_ptr<trovi_ssl> &ssl);
	static void init_bt(CURL *handle, const std::shared_ptr<trovi_bearer_token> &bt);
	static void enable_debug(CURL *handle, bool on);
	/** Throws for a code libcurl does not define, when throw_on_error. */
	static void check_error(unsigned code, bool throw_on_error = true);
	static bool is_redirect(long status);
	/**
	 * Points url at location: a relative one replaces the path, an absolute
	 * one the whole URL, keeping the old user and password only when the
	 * scheme, host and port stay. False when there is no location.
	 */
	static bool handle_redirect(uri &url, std::string &&location, std::ostream &out);
	/** Whether two URLs share scheme, host and port. */
	static bool same_origin(const uri &a, const uri &b);
	/** The whole seconds given to libcurl as connect time-out. */
	static long connect_timeout_s(long timeout_ms) { return timeout_ms / 1000; }
	/** The text with the value of every Authorization header line masked. */
	static std::string mask_authorization(const std::string &text);

	static size_t header_callback(char *buffer, size_t size, size_t count, void *userdata);
	/**
	 * Where a transfer writes its body: at most limit bytes as decoded (a
	 * small compressed reply can decode to any size), then the transfer fails.
	 */
	struct body_sink
	{
		std::ostream *out;
		size_t limit;
		bool keep_head = false;
		size_t written = 0;
		bool exceeded = false;
	};
	/** libcurl's write callback over a body_sink. */
	static size_t write_data(void *data, size_t size, size_t count, void *sink);
	static int trace(CURL *handle, int type, char *data, size_t size, void *userdata);
	static void dump(const char *label, const unsigned char *data, size_t size, bool text_mode);

private:
	struct config
	{
		bool m_text_only;
	};

	void init();
	bool get_data(std::ostream &out, int redirects_left);
	/** The header list for the current URL: none of its Authorization lines off-origin. */
	void apply_headers();

	CURL *m_handle;
	uri m_url;
	// Where the credentials were configured for.
	uri m_origin;
	long m_timeout_ms;
	std::shared_ptr<trovi_ssl> m_ssl;
	std::shared_ptr<trovi_bearer_token> m_bt;
	bool m_debug;
	std::unique_ptr<char[]> m_location;
	std::stringstream m_body;
	long m_body_size = 0;
	trovi_curl_http_headers m_extra_headers;
	// The extra lines without Authorization, for hops off the origin.
	std::unique_ptr<trovi_curl_http_headers> m_foreign_headers;
	long m_status_code = -1;
	size_t m_max_body = MAX_BODY_SIZE;
	bool m_keep_head = false;
	bool m_body_cut = false;

	static config m_config;
};
