#pragma once

#include "uri/uri.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class json_native_filter;
class json_query;
struct json_wanted;
class trovi_ssl;
class trovi_bearer_token;
struct http_parser;
struct http_parser_settings;
struct ares_channeldata;
struct ssl_ctx_st;
struct ssl_st;
struct x509_store_ctx_st;
namespace Json
{
class Value;
}

/**
 * One long-lived HTTP/1.x GET stream to an orchestrator or container-runtime
 * API, over TCP (optionally TLS) or a unix socket, split into non-blocking
 * steps that the owner or its collector repeat: name resolution (c-ares),
 * connect, TLS handshake, request, then a newline-delimited (or whole) JSON
 * body whose texts go through a chain of jq programs to the owner.
 *
 * Everything that does not depend on the owner's type lives here and is
 * compiled once; socket_data_handler<T> adds the owner and its callback.
 * Failures throw trovi_exception; texts start with "Socket handler (" and
 * the id and show the URL without credentials.
 */
class socket_handler_core
{
public:
	/** Bytes one read takes from the socket. */
	static constexpr size_t c_read_size = 65536;
	/** Default of the whole blocking response's deadline. */
	static constexpr long c_response_deadline_ms = 60000;
	/** With a step budget, the silence after which a step takes the socket as drained. */
	static constexpr long c_quiet_ms = 10;

	socket_handler_core(const std::string &id, const std::string &url, const std::string &path,
	                    const std::string &http_version, int timeout_ms,
	                    std::shared_ptr<trovi_ssl> ssl, std::shared_ptr<trovi_bearer_token> bt,
	                    bool keep_alive, bool blocking, unsigned data_limit,
	                    bool fetching_state, unsigned max_blocking_bytes,
	                    unsigned blocking_sleep_us);
	virtual ~socket_handler_core();
	socket_handler_core(const socket_handler_core &) = delete;
	socket_handler_core &operator=(const socket_handler_core &) = delete;

	// Connection.
	/** Stores the time-out unless -1, advances the connection one step, returns the socket. */
	virtual int get_socket(long timeout_ms = -1);
	virtual bool is_connected() const { return m_connected; }
	bool is_connecting() const { return m_connecting; }
	bool connection_error() const { return m_connection_error; }
	void connect();
	bool try_resolve();
	bool try_connect();
	void enable(bool on = true) { m_enabled = on; }
	bool is_enabled() const { return m_enabled; }
	void set_socket_option(int flags);
	int get_socket_error();
	/** Closes the descriptor and the TLS connection; a later try_connect starts afresh. */
	void close_socket();
	void cleanup();

	// Request.
	std::string make_request(uri url, const std::string &http_version);
	void set_path(const std::string &path);
	void send_request();
	const std::string &get_request() const { return m_request; }

	// Response.
	/** 0: no more data now; -1: the handler is done; else the errno of a failed read. */
	int on_data();
	/** Reads one whole response in blocking mode; the number of bytes read. */
	uint32_t get_all_data();
	int process(const char *data, size_t len, bool repeatable);
	void process_json();
	static std::shared_ptr<Json::Value> try_parse(json_query &jq, const std::string &json,
	                                              const std::string &filter,
	                                              const std::string &id,
	                                              const std::string &url);
	/** The same into value, reusing what it holds (json_query::result_into); false: null. */
	static bool try_parse(json_query &jq, const std::string &json, const std::string &filter,
	                      const std::string &id, const std::string &url, Json::Value &value);
	void add_json_filter(const std::string &filter, const std::string &before = "");
	void remove_json_filter(const std::string &filter);
	const std::vector<std::string> &get_json_filters() const { return m_json_filters; }
	bool has_json_filter(const std::string &filter) const;

	const std::string &get_id() const { return m_id; }
	const uri &get_url() const { return m_url; }
	/** Status of the last response, -1 while none; read-only. */
	int get_http_response() const { return m_http_response; }
	bool wants_send() const { return m_wants_send; }
	/** The response since the last request passed the document limit and was refused. */
	bool over_limit() const { return m_over_limit; }
	/** The limit of a document, or of data without its end, in bytes. */
	uint32_t max_document_bytes() const { return m_max_blocking_bytes; }
	bool is_fetching_state() const { return m_fetching_state; }
	/** The next response is a fetched state again (a list's next page). */
	void set_fetching_state(bool on) { m_fetching_state = on; }
	void set_close_on_chunked_end(bool close) { m_close_on_chunked_end = close; }
	/**
	 * Bounds one on_data step by time in place of the data limit: it reads
	 * until the socket stays quiet for c_quiet_ms or ms are spent. 0 restores
	 * the data limit.
	 */
	void set_step_budget(long ms) { m_step_budget_ms = ms; }
	/** Longest time get_all_data takes for one response, however the peer trickles. */
	void set_response_deadline(long ms) { m_response_deadline_ms = ms; }
	long get_response_deadline() const { return m_response_deadline_ms; }

	// TLS.
	void init_ssl_context();
	void init_ssl_socket();
	std::string ssl_errors();
	static int ssl_verify_callback(int preverify_ok, x509_store_ctx_st *ctx);
	static int ssl_no_verify_callback(int preverify_ok, x509_store_ctx_st *ctx);
	static int ssl_key_password_cb(char *buf, int size, int rwflag, void *userdata);

	/** Where the parser callbacks find the handler's buffers. */
	struct http_parser_data
	{
		std::string *m_data_buf;
		std::vector<std::string> *m_json;
		int *m_http_response;
		bool *m_msg_completed;
		bool *m_fetching_state;
		uint32_t m_max_bytes;
		bool *m_over_limit;
		// Set when the fetched state's whole document was queued, last.
		bool *m_state_document;
	};

	/** Outcome of the asynchronous lookup. */
	struct dns_result
	{
		std::string address;
		uint32_t address_n = 0;
		bool done = false;
		int status = 0;
	};

protected:
	virtual bool has_json_callback() const = 0;
	virtual void deliver(std::shared_ptr<Json::Value> json, const std::string &id) = 0;
	/**
	 * Offers the fetched state's whole document to the owner before the
	 * filter chain; true when the owner took it (moved from document).
	 */
	virtual bool take_document(std::string &document) { return false; }

private:
	class read_once;
	struct program;
	/**
	 * The program's output, by its native form when it has one (body_read:
	 * the document holds what the form's body wants), else by jq.
	 */
	static bool shape(json_query &jq, const json_native_filter *native, bool body_read,
	                  read_once &document, const std::string &filter, const std::string &id,
	                  const std::string &url, Json::Value &value);
	program &program_of(const std::string &filter);
	/** What the chain's forms read of a document; kept until the chain changes. */
	const json_wanted &chain_wants();
	static bool run_query(json_query &jq, const std::string &json, const std::string &filter,
	                      const std::string &id, const std::string &url, Json::Value &value);
	void create_socket();
	bool check_connected();
	void poll_dns();
	bool address_known() const;
	void complete_ipv4_address();
	void init_http_parser();
	void close_ssl_connection();
	void wait_for(short events, long timeout_ms);
	[[noreturn]] void data_handling_error(const std::string &data, size_t parsed_len);
	[[noreturn]] void send_closed();
	[[noreturn]] void send_failed(int error);
	std::string url_text() const { return m_url.to_string(false); }
	std::string prefix() const { return "Socket handler (" + m_id + ")"; }

	static int http_body_callback(http_parser *parser, const char *data, size_t len);
	static int http_msg_completed_callback(http_parser *parser);

	std::string m_id;
	uri m_url;
	std::string m_keep_alive;
	std::string m_path;
	std::string m_address;
	bool m_connecting = false;
	bool m_connected = false;
	bool m_connect_called = false;
	bool m_connection_error = false;
	bool m_enabled = false;
	int m_socket = -1;
	bool m_blocking;
	std::vector<char> m_buf;
	int m_sock_err = 0;
	std::shared_ptr<trovi_ssl> m_ssl;
	std::shared_ptr<trovi_bearer_token> m_bt;
	long m_timeout_ms;
	long m_response_deadline_ms = c_response_deadline_ms;
	long m_step_budget_ms = 0;
	std::string m_data_buf;
	std::string m_request;
	std::string m_http_version;
	std::vector<std::string> m_json_filters;
	std::vector<std::string> m_json;
	// One program of the chain: its query, so that it stays compiled, and its
	// native form when one is filed under its text.
	struct program
	{
		std::unique_ptr<json_query> query;
		const json_native_filter *native = nullptr;
		bool body_read = true;
	};
	std::map<std::string, program> m_programs;
	std::shared_ptr<json_wanted> m_chain_wants;
	bool m_ssl_init_complete = false;
	ssl_ctx_st *m_ssl_context = nullptr;
	ssl_st *m_ssl_connection = nullptr;
	std::vector<char> m_ssl_key_pass;
	sockaddr_un m_file_addr{};
	sockaddr_in m_serv_addr{};
	sockaddr *m_sa = nullptr;
	socklen_t m_sa_len = 0;
	bool m_close_on_chunked_end = true;
	bool m_wants_send = false;
	bool m_over_limit = false;
	bool m_state_document = false;
	int m_http_response = -1;
	bool m_msg_completed = false;
	std::unique_ptr<http_parser_settings> m_http_parser_settings;
	http_parser *m_http_parser = nullptr;
	http_parser_data m_http_parser_data{};
	uint32_t m_data_limit;
	ares_channeldata *m_ares_channel = nullptr;
	dns_result m_dns_result;
	bool m_dns_requested = false;
	bool m_fetching_state;
	uint32_t m_max_blocking_bytes;
	uint32_t m_blocking_sleep_us;
};
