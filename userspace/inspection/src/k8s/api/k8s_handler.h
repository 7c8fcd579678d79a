// The base of every Kubernetes API resource handler: one streaming HTTP
// connection per watched kind (list the collection, then watch it on the
// same keep-alive connection), jq filters that shape every document into
// {type, apiVersion, kind, items}, a queue of shaped documents gated by the
// handler this one depends on, and the classification of each item into a
// message descriptor for the subclass's handle_component. Handlers built
// without a connection only process documents handed to them (replay,
// placeholders). Single-threaded: the owner's polling thread drives it.
#pragma once

#include "k8s/k8s_component.h"
#include "trovi_exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Json
{
class Value;
}
class k8s_state_t;
class trovi_ssl;
class trovi_bearer_token;
template <typename T> class socket_data_handler;
template <typename T> class socket_collector;

/** One error the API server reported, from an "ERROR" item (a Status object). */
class k8s_api_error
{
public:
	k8s_api_error(const k8s_component::msg_data &data, const Json::Value &item);
	/** A failed response whose body gave no Status: the HTTP status and its phrase. */
	k8s_api_error(const k8s_component::msg_data &data, int code, const std::string &reason);

	/** The member as text (strings, numbers, booleans); empty otherwise. */
	static std::string get_string(const Json::Value &object, const std::string &name);
	/** The member as a signed 32-bit integer; 0 otherwise (a text is not a number). */
	static int get_int(const Json::Value &object, const std::string &name);

	std::string to_string() const;

	const k8s_component::msg_data &data() const { return m_data; }
	const std::string &status() const { return m_status; }
	const std::string &message() const { return m_message; }
	const std::string &reason() const { return m_reason; }
	const std::string &details() const { return m_details; }
	int code() const { return m_code; }

private:
	k8s_component::msg_data m_data;
	std::string m_status;
	std::string m_message;
	std::string m_reason;
	std::string m_details;
	int m_code = 0;
};

class k8s_handler
{
public:
	using ptr_t = std::shared_ptr<k8s_handler>;
	using http_t = socket_data_handler<k8s_handler>;
	using collector_t = socket_collector<http_t>;
	using collector_ptr_t = std::shared_ptr<collector_t>;
	using json_ptr_t = std::shared_ptr<Json::Value>;

	/** Bounds on what a server can make a handler wait for; one set for the process. */
	struct limits
	{
		/** A list request's whole response, blocking or not; then it counts as failed. */
		int64_t list_deadline_ms = 60000;
		/** Pause before the second reconnect of a broken stream; doubles per break. */
		int64_t backoff_min_ms = 500;
		int64_t backoff_max_ms = 30000;
		/**
		 * A list's document (or a watch's line) past this many bytes is
		 * refused with a warning and counts as a failed connection; as large
		 * as the Mesos and Marathon answers' limit by default.
		 */
		uint32_t list_max_bytes = 104857600;
		/** Time one polling step spends applying a list; the rest waits for the next. */
		int64_t list_slice_ms = 50;
		/**
		 * Items one list request asks for (its limit); the next page is asked
		 * once this one is applied. 0 asks for the whole list at once.
		 */
		uint32_t list_page_size = 500;
		/**
		 * A watch asks the server to end it after this many seconds and up to
		 * as many again at random, so that a fleet's watches do not end
		 * together; a watch the server has not ended watch_grace_ms after that
		 * is taken as silently lost, ended and asked again.
		 */
		uint32_t watch_timeout_s = 300;
		int64_t watch_grace_ms = 30000;
	};
	static void set_limits(const limits &l);
	static const limits &get_limits();

	/** Thrown when a handler without a state is asked to apply a document. */
	class state_missing : public trovi_exception
	{
	public:
		using trovi_exception::trovi_exception;
	};

	/** Last of every filter chain: shapes what nothing else shaped as one "ERROR" item. */
	static const std::string ERROR_FILTER;
	/**
	 * Shapes an API Status object (a failed request) as ERROR_FILTER does; put
	 * before a null-result filter, which would otherwise hide the failure.
	 */
	static const std::string STATUS_FILTER;
	/** A watch's bookmark: only the version it has reached, no item. */
	static const std::string BOOKMARK_FILTER;
	/** A watch's ERROR event: its Status object shaped as ERROR_FILTER does. */
	static const std::string WATCH_ERROR_FILTER;
	/** A watching handler's list program: the state filter's, the list's version beside. */
	static std::string versioned_list(const std::string &state_filter);
	/** A watching handler's event program: the event filter's, the object's version beside. */
	static std::string versioned_event(const std::string &event_filter);

	k8s_handler(const std::string &id, bool is_captured, std::string url,
	            const std::string &path, const std::string &state_filter,
	            const std::string &event_filter, const std::string &null_filter,
	            collector_ptr_t collector, const std::string &http_version, int timeout_ms,
	            std::shared_ptr<trovi_ssl> ssl, std::shared_ptr<trovi_bearer_token> bt,
	            bool watch, bool connect, ptr_t dependency_handler, bool blocking_socket,
	            unsigned max_messages, k8s_state_t *state, unsigned max_data = UINT32_MAX,
	            unsigned data_wait_us = 1000);
	virtual ~k8s_handler();
	k8s_handler(const k8s_handler &) = delete;
	k8s_handler &operator=(const k8s_handler &) = delete;

	// Connection and requests.
	void collect_data();
	bool connect();
	void make_http();
	void check_state();
	void check_enabled();
	void check_collector_status();
	void send_data_request();
	void receive_response();
	bool connection_error() const;
	bool is_alive() const;
	/** The component name: the last path segment without its query. */
	std::string name() const;
	static std::unordered_set<std::string> hostname_to_ip(const std::string &host);
	static bool is_ip_address(const std::string &text);

	bool ready() const { return m_ready; }
	bool data_received() const { return m_data_received; }
	const std::shared_ptr<k8s_api_error> &api_error() const { return m_api_error; }
	const std::string &get_id() const { return m_id; }
	const std::string &get_path() const { return m_path; }
	bool is_watching() const { return m_watching; }
	/** The server no longer has the version the watch reached: the kind must list again. */
	bool expired() const { return m_expired; }
	/** What is gone, for the owner's line: the version, or the list's continue token. */
	const std::string &expired_why() const { return m_expired_why; }
	/** The kind's version the state has reached (the list's, then each event's). */
	const std::string &resource_version() const { return m_resource_version; }
	/** The watch delivered an event or a bookmark since it was last asked. */
	bool watch_delivered() const { return m_watch_delivered; }
	size_t queued() const { return m_events.size(); }
	/** The socket handler; null until created (and for handlers that never connect). */
	const std::shared_ptr<http_t> &get_http() const { return m_http; }
	void set_machine_id(const std::string &id) { m_machine_id = id; }
	/**
	 * When the owner's polling step must end: the blocking reads of all its
	 * kinds share the list deadline (0: each read has it whole).
	 */
	void set_step_end(uint64_t monotonic_ms) { m_step_end_ms = monotonic_ms; }
	/** The handler this one waits for, when that kind's handler was made again. */
	void set_dependency(ptr_t dependency) { m_dependency_handler = std::move(dependency); }
	const std::string &get_machine_id() const { return m_machine_id; }

	// JSON intake.
	/** The socket handler's callback: queues the shaped document. */
	void set_event_json(json_ptr_t json, const std::string &source);
	/**
	 * The socket handler's callback for a list's whole document: taken, to be
	 * applied an item at a time, when it can be cut into items; false leaves
	 * it to the filter chain.
	 */
	bool take_list(std::string &document);
	void process_events();
	bool dependency_ready() const;
	virtual void handle_json(Json::Value &&root);
	virtual bool handle_component(const Json::Value &item,
	                              const k8s_component::msg_data *data) = 0;

	static std::string reason_text(k8s_component::msg_reason reason);
	/** The string-valued members of object, in member-name order. */
	static k8s_pair_list extract_object(const Json::Value &object);
	/** Replaces the record's labels with item's string "labels", unless there are none. */
	static void apply_labels(k8s_component &record, const Json::Value &item);

protected:
	/** Whether lists may be applied an item at a time; not where handle_json is overridden. */
	virtual bool cuts_lists() const { return true; }
	k8s_component::msg_data get_msg_data(const std::string &type, const std::string &kind,
	                                     const Json::Value &item) const;
	void log_error(const k8s_component::msg_data &data, const Json::Value &item);
	void handle_error(const k8s_component::msg_data &data, const Json::Value &item, bool log);
	/** The URL with credentials hidden, for every log and exception text. */
	const std::string &url_text() const { return m_url_text; }
	/** handle_component with a thrown error logged as the item's drop (kind, uid). */
	bool apply_item(const Json::Value &item, const k8s_component::msg_data &data);
	std::string state_missing_text() const;

	/**
	 * The common update of one table: check the descriptor and the state, add
	 * or find the record for added and modified items (update then writes its
	 * fields), remove it for deleted ones.
	 */
	template <typename C, typename U>
	bool handle_record(C &table, const Json::Value &item, const k8s_component::msg_data *data,
	                   bool namespaced, U update);
	void throw_if_unusable(const k8s_component::msg_data *data, const std::string &label) const;
	bool record_not_found(const k8s_component::msg_data &data) const;
	bool unsupported_reason(const k8s_component::msg_data &data) const;

	k8s_state_t *m_state = nullptr;
	bool m_ready = false;
	bool m_data_received = false;
	std::string m_id;
	std::string m_machine_id;

private:
	/** A list taken whole while its items are applied (see k8s_handler_list.cpp). */
	struct pending_list;

	/** One item of a document: the state change its reason asks for, and its uid listed. */
	void handle_item(const std::string &type, const std::string &kind, const Json::Value &item,
	                 bool whole, std::unordered_set<std::string> &listed);
	/** Applies the taken list's items for one slice; true once the list is done. */
	bool continue_list();
	/** Warns once when the socket handler refused a document past the size limit. */
	void warn_if_refused();
	void progress_connection();
	std::shared_ptr<http_t> new_http(bool keep_alive, bool blocking, unsigned max_data,
	                                 unsigned data_wait_us, bool fetching_state);
	/** The list request failed when it was answered with nothing usable or is overdue. */
	void check_list_progress();
	/**
	 * Drops the broken stream; the next one comes at once, later ones after a
	 * pause. A refusal pauses from the first.
	 */
	int64_t schedule_reconnect(bool refused = false);
	/** The polling step; collect_data keeps a watch's failures to the handler. */
	void collect_step();
	/** A watch that failed is asked again from the version reached, after the pause. */
	void watch_failed(const std::string &why, bool refused);
	/** The list request of the next page: the page size and the continue token. */
	std::string list_path() const;
	/** After a page is applied, the next page's request, or the watch after the last. */
	bool next_page_due() const;
	bool reconnect_due();
	/** What a blocking read may still take of the step. */
	int64_t step_time_left_ms() const;
	bool collector_holds_http() const;
	void record_failed_response();
	/**
	 * The watch request: resumes from the version reached, with bookmarks,
	 * and asks the server to end it after a time of its own.
	 */
	std::string watch_path();
	/** The socket handler of a list, at the page the list has reached. */
	void make_list_http();
	/** The server no longer has what the kind asked from: a new list is due. */
	void expire();
	/** Whether a document is the watch's own (a bookmark, or the word that its version is
	 * gone). */
	bool consumed_here(const Json::Value &document);
	/**
	 * Removes the records of this kind that a list did not name: they went
	 * while nobody watched (a new handler lists after its kind failed).
	 */
	void forget_unlisted(const std::unordered_set<std::string> &listed,
	                     const std::string &kind);

	collector_ptr_t m_collector;
	std::shared_ptr<http_t> m_http;
	std::string m_path;
	std::string m_state_filter;
	std::string m_event_filter;
	std::string m_null_filter;
	std::string *m_filter;
	int64_t m_timeout_ms;
	std::string m_url;
	std::string m_url_text;
	bool m_request_sent = false;
	bool m_response_received = false;
	std::string m_http_version;
	std::shared_ptr<trovi_ssl> m_ssl;
	std::shared_ptr<trovi_bearer_token> m_bt;
	bool m_watch;
	bool m_watching = false;
	bool m_connect;
	ptr_t m_dependency_handler;
	bool m_blocking_socket;
	unsigned m_max_data;
	unsigned m_data_wait_us;
	uint32_t m_message_limit;
	bool m_items_taken = false;
	std::vector<json_ptr_t> m_events;
	std::shared_ptr<k8s_api_error> m_api_error;
	bool m_capture;
	bool m_connected_logged = false;
	bool m_connect_failed = false;
	uint64_t m_list_sent_ms = 0;
	// Breaks since the last document; when the next connection may be made.
	uint32_t m_breaks = 0;
	bool m_reconnect_pending = false;
	uint64_t m_reconnect_at_ms = 0;
	// Documents at the queue's front that answer the list request; whether
	// handle_json applies one of them now.
	size_t m_lists_queued = 0;
	bool m_applying_list = false;
	std::string m_resource_version;
	// The server no longer has the version reached (HTTP 410 or an ERROR
	// event of code 410): only a new list gives the state again.
	bool m_expired = false;
	std::string m_expired_why;
	// A list taken whole, applied over as many steps as it takes.
	std::shared_ptr<pending_list> m_list;
	// The list's continue token while pages remain, and the uids its pages
	// named so far: what none of them named goes once the last is applied.
	std::string m_continue;
	std::unordered_set<std::string> m_listed;
	// The time the watch asked the server for, when it must have ended, and
	// whether it brought anything.
	uint32_t m_watch_timeout_s = 0;
	uint64_t m_watch_end_ms = 0;
	bool m_watch_delivered = false;
	// Failures of the watch since it last delivered.
	uint32_t m_watch_failures = 0;
	uint64_t m_step_end_ms = 0;
};
