#pragma once

#include "http/trovi_curl_http_headers.h"
#include "mesos/mesos_http_owner.h"
#include "uri/uri.h"

#include <curl/curl.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Json
{
class Value;
}

class mesos_document_reader;

/**
 * Removes the size lines between the data chunks of a chunked body cut
 * before its final marker; false when a CR LF has no partner.
 */
bool purge_chunked_markers(std::string &data);

/**
 * One connection of the Mesos client to one API endpoint (the master's
 * state document or a Marathon resource): blocking fetches over one libcurl
 * handle, and a streamed request over a second, connect-only handle whose
 * socket the collector watches. A streamed response is collected until its
 * one JSON document is complete and then handed to the owner. A state
 * connection finds the leading master and the Marathon framework while it
 * is built. Credentials reach only the origin they were configured for, and
 * every logged URL and request is masked. Used by one thread at a time.
 */
class mesos_http
{
public:
	using ptr_t = std::shared_ptr<mesos_http>;
	using callback_t = mesos_http_owner::callback_t;

	static constexpr const char *STATE_API = "/master/state.json";
	/** HTTP redirects and leader hops followed by one call. */
	static constexpr int MAX_HOPS = 5;
	/** The most one response may hold, streamed or fetched (decoded). */
	static constexpr size_t MAX_DATA_SIZE = 104857600;
	static constexpr size_t REDIRECT_SIZE = 102400;
	/**
	 * Time one call spends receiving a response and reading it into its
	 * document; the rest waits for the next call.
	 */
	static constexpr int64_t SLICE_MS = 40;
	/** The most an answer may take to arrive whole, from its request on. */
	static constexpr int64_t ANSWER_S = 30;

	/** Runs leader and framework discovery for a state URL; throws when it fails. */
	mesos_http(mesos_http_owner &owner, const uri &url, bool follow_leader,
	           bool discover_marathon_uris, int timeout_ms, const std::string &token);
	virtual ~mesos_http();
	mesos_http(const mesos_http &) = delete;
	mesos_http &operator=(const mesos_http &) = delete;

	void set_token(const std::string &token);
	/** Responses past max_bytes fail; MAX_DATA_SIZE unless set. */
	void set_max_data(size_t max_bytes) { m_max_data = max_bytes; }
	void set_parse_callback(callback_t callback) { m_parse_callback = callback; }
	void set_slice_ms(int64_t slice_ms) { m_slice_ms = slice_ms; }
	/** When a slice of slice_ms that starts now ends, on the monotonic clock. */
	static uint64_t slice_end(int64_t slice_ms);

	const std::vector<std::string> &get_marathon_uris() const { return m_marathon_uris; }
	const std::string &get_framework_id() const { return m_framework_id; }
	const std::string &get_framework_name() const { return m_framework_name; }
	const std::string &get_framework_version() const { return m_framework_version; }
	const uri &get_url() const { return m_url; }
	const std::string &get_request() const { return m_request; }

	/** Connects the streamed request when needed; -1 keeps the current time-out. */
	virtual int get_socket(long timeout_ms = -1);
	virtual bool is_connected() const { return m_connected; }
	/**
	 * Reads what is waiting, and reads a completed response into its
	 * document, for a slice of time; false when the connection is to be
	 * dropped.
	 */
	virtual bool on_data();
	virtual void on_error(const std::string &, bool) { m_connected = false; }
	/**
	 * Whether the last on_data left work for the next one, readable socket or
	 * not: received data past its slice, or a response not yet read whole.
	 */
	bool has_pending() const { return m_unread || m_reading != nullptr; }
	/**
	 * Whether the answer to the last request sent is not handed over yet: a
	 * request sent before it would have its answer run into this one.
	 */
	bool awaits_answer() const { return m_awaiting; }
	void send_request();
	/**
	 * Ends the connection, with one warning, when the answer to its last
	 * request has not arrived whole within ANSWER_S (less the time received
	 * data waited for this side's next slice): a peer that promises more than
	 * it sends, or sends it slowly, holds no one. True when it ended it.
	 */
	bool end_overdue_answer();

	/** Fetches the whole document and hands it to callback; false when it failed. */
	bool get_all_data(callback_t callback);
	/** One blocking GET of url into out; libcurl's result. */
	CURLcode get_data(const std::string &url, std::ostream &out);

	/** The labels of the task's latest status when that is running; null otherwise. */
	Json::Value get_task_labels(const std::string &task_id);
	Json::Value get_state_frameworks();

	static std::string make_request(const uri &url, const curl_version_info_data *version,
	                                const std::string &token);
	std::string make_uri(const std::string &path) const;
	/** The parsed document, or empty after a logged failure. */
	static std::shared_ptr<Json::Value> try_parse(const std::string &json,
	                                              const std::string &shown_uri);
	/**
	 * Parses text into root; false with the reader's message in errors, also for
	 * nesting past its limit. whole: nothing may follow the document.
	 */
	static bool parse_json(const std::string &text, Json::Value &root, std::string &errors,
	                       bool whole = true);
	/** The request text with the value of each Authorization line masked. */
	static std::string masked_request(const std::string &request);

protected:
	/**
	 * The reader of a whole response's text: a master's state document read in
	 * steps, any other parsed at once here.
	 */
	virtual std::unique_ptr<mesos_document_reader> make_reader(std::string &&text) const;

	/** Marathon connections name their framework. */
	std::string m_framework_id;
	std::string m_framework_name;
	std::string m_framework_version;

	std::string shown_url() const { return m_url.to_string(false); }

private:
	void check_error(CURLcode result);
	int wait(bool for_receive);
	void cleanup();
	void cleanup(CURL **handle);
	/** Limits a handle to HTTP(S) and the platform's CA bundle. */
	void restrict(CURL *handle);
	/** A new streaming handle; the old one, if any, closes its connection with it. */
	void renew_stream_handle();

	void read_pending(uint64_t until_ns);
	/** How long received data has waited unread. */
	uint64_t held_ns() const;
	void extract_data(const std::string &piece);
	/** Reads the response head once complete; false for an unusable length. */
	bool parse_head(const std::string &piece);
	void handle_json(size_t end, bool chunked);
	/** The reader's document, or null after a logged failure; the reader goes first. */
	std::shared_ptr<Json::Value> take_document(std::unique_ptr<mesos_document_reader> reader);
	static void log_unparsed(const std::string &text, const std::string &errors,
	                         const std::string &shown_uri);
	void deliver(std::shared_ptr<Json::Value> json);
	void reset_response();

	bool get_all_data(callback_t callback, int hops_left);
	void discover_mesos_leader(int hops_left);
	void discover_framework_uris(const Json::Value &frameworks);
	std::string get_framework_url(const Json::Value &framework);
	/** Whether a leader may get the Mesos credentials and the token. */
	bool trusted_leader(const uri &leader) const;
	/** The leader's URL with the credentials it may carry. */
	std::string leader_url(const std::string &address) const;

	CURL *m_fetch_curl;
	CURL *m_stream_curl;
	mesos_http_owner &m_owner;
	uri m_url;
	// The configured endpoint, the only one the configured credentials go to.
	const uri m_origin;
	// Whether m_url may carry the credentials and the token.
	bool m_credentials_ok = true;
	bool m_connected = true;
	int m_socket = -1;
	long m_timeout_ms;
	size_t m_max_data = MAX_DATA_SIZE;
	callback_t m_parse_callback = nullptr;
	std::string m_data;
	// The completed response being read, a slice per call.
	std::unique_ptr<mesos_document_reader> m_reading;
	int64_t m_slice_ms = SLICE_MS;
	// The last read stopped at its slice's end with data maybe still waiting.
	bool m_unread = false;
	// A request went out on the stream and its answer is not handed over yet.
	bool m_awaiting = false;
	// When that request went out, on the wall clock, moved on by the time its
	// answer waited received but unread (this side's slices); 0 once it arrived whole.
	uint64_t m_sent_ns = 0;
	// Since when received data waits unread (m_unread).
	uint64_t m_unread_since_ns = 0;
	curl_version_info_data *m_curl_version;
	std::string m_request;
	bool m_is_state_url;
	std::vector<std::string> m_marathon_uris;
	bool m_follow_leader;
	bool m_discover_marathon;
	long m_content_length = -1;
	// Whether the head of the current response is past.
	bool m_head_done = false;
	std::unique_ptr<char[]> m_redirect;
	std::string m_token;
	trovi_curl_http_headers m_fetch_headers;
	// Fetches off the configured endpoint send no token.
	trovi_curl_http_headers m_no_headers;
};
