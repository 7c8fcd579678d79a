#pragma once

#include "docker_events/docker_stream_position.h"
#include "http/socket_collector.h"
#include "http/socket_data_handler.h"
#include "user_event/user_event.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class container_change_listener;
class infrastructure_scope_source;

/**
 * Follows the Docker Engine's event stream and turns each event into a user
 * event (title, description, scope, "source" tag, severity) for the
 * user-event logger and, allowed or not, for the memory-dump logger. No
 * thread: the owner calls collect_data once per cycle on its own thread and
 * drops the client when a call throws, making a new one next time from the
 * old one's position(), so that no event is lost or passed on twice.
 *
 * A step reads what the engine sent within a time budget, however large the
 * events (each carries every label of its container), and keeps them in the
 * backlog in the short form that the user events need. The event limit is
 * counted in what a step passes on; the next step takes the rest.
 */
class docker
{
public:
	using handler_t = socket_data_handler<docker>;
	using collector_t = socket_collector<handler_t>;

	static const std::string DOCKER_SOCKET_FILE;
	/** Events passed on between two resets; the rest waits in the backlog. */
	static constexpr uint64_t EVENT_LIMIT = 100;
	/** Events the backlog keeps; later ones are dropped and counted. */
	static constexpr size_t BACKLOG_LIMIT = 10000;
	/** The time one step spends reading the stream at most. */
	static constexpr long STEP_BUDGET_MS = 200;

	/**
	 * An empty url means the Docker socket below the host root. With a
	 * position of an earlier stream, the request asks for the events since.
	 */
	docker(infrastructure_scope_source *infrastructure_state, const std::string &url = "",
	       const std::string &request = "/v1.24/events",
	       const std::string &http_version = "1.0", int timeout_ms = 1000,
	       bool is_captured = false, bool verbose = false,
	       std::shared_ptr<user_event_filter_t> event_filter = nullptr,
	       const docker_stream_position &since = {});

	void set_event_filter(std::shared_ptr<user_event_filter_t> filter)
	{
		m_event_filter = std::move(filter);
	}
	void set_machine_id(const std::string &machine_id) { m_machine_id = machine_id; }
	/**
	 * The table whose records follow the containers' renames and destroys,
	 * whatever the filter; without a filter the client follows them alone
	 * and passes nothing on.
	 */
	void follow_containers(container_change_listener *containers) { m_containers = containers; }
	/**
	 * request asking the engine only for the events the table follows, for a
	 * client without a filter.
	 */
	static std::string container_changes_request(const std::string &request);
	void reset_event_count() { m_event_count = 0; }
	uint64_t get_event_count() const { return m_event_count; }
	/** Events waiting for a later step. */
	size_t backlog_size() const { return m_backlog.size(); }
	/** Events dropped because the backlog was full. */
	uint64_t dropped_count() const { return m_dropped; }
	/** Where this stream stands, for the next one. */
	docker_stream_position position() const;

	/**
	 * One polling step; throws once the connection is gone and the backlog
	 * is passed on, so the owner rebuilds.
	 */
	void collect_data();
	void send_data_request(bool collect = true);
	void send_event_data_request();
	void connect();
	void check_collector_status();
	bool is_alive() const;

	/** The Docker socket below the host root. */
	static std::string get_socket_file();
	static int connection_count() { return m_connection_id; }
	static bool ever_connected() { return m_ever_connected; }

	void set_event_json(std::shared_ptr<Json::Value> json, const std::string &id);
	void handle_event(Json::Value &&event);
	void emit_event(Json::Value &event, std::string type, std::string status, bool allowed);

private:
	bool is_registered() const;
	bool is_allowed(const std::string &type, std::string &status) const;
	// Whether an event of the stream was passed on before (by an earlier
	// stream); else it moves the position.
	bool seen_before(const Json::Value &event);
	void pass_on_backlog();
	void follow_container(const Json::Value &event, const std::string &status);

	static int m_connection_id;
	static bool m_ever_connected;

	std::shared_ptr<handler_t> m_event_client;
	collector_t m_collector;
	bool m_verbose;
	std::shared_ptr<user_event_filter_t> m_event_filter;
	std::string m_machine_id;
	std::deque<std::shared_ptr<Json::Value>> m_backlog;
	uint64_t m_dropped = 0;
	std::set<std::string> m_container_events;
	std::set<std::string> m_image_events;
	std::unordered_map<std::string, user_event_logger::severity> m_status_severity;
	std::unordered_map<std::string, std::string> m_status_title;
	uint64_t m_event_count = 0;
	bool m_backlog_full = false;
	docker_stream_position m_since;
	docker_stream_position m_position;
	int64_t m_requested_ns = 0;
	infrastructure_scope_source *m_infrastructure_state;
	container_change_listener *m_containers = nullptr;
};
