#pragma once

#include "http/socket_collector.h"
#include "http/socket_data_handler.h"
#include "user_event/user_event.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class infrastructure_scope_source;

/**
 * Follows the Docker Engine's event stream and turns each event into a user
 * event (title, description, scope, "source" tag, severity) for the
 * user-event logger and, allowed or not, for the memory-dump logger. No
 * thread: the owner calls collect_data once per cycle on its own thread and
 * drops the client when a call throws, making a new one next time.
 */
class docker
{
public:
	using handler_t = socket_data_handler<docker>;
	using collector_t = socket_collector<handler_t>;

	static const std::string DOCKER_SOCKET_FILE;
	/** Events passed on between two resets before the rest is dropped. */
	static constexpr uint64_t EVENT_LIMIT = 100;

	/** An empty url means the Docker socket below the host root. */
	docker(infrastructure_scope_source *infrastructure_state, const std::string &url = "",
	       const std::string &request = "/v1.24/events",
	       const std::string &http_version = "1.0", int timeout_ms = 1000,
	       bool is_captured = false, bool verbose = false,
	       std::shared_ptr<user_event_filter_t> event_filter = nullptr);

	void set_event_filter(std::shared_ptr<user_event_filter_t> filter)
	{
		m_event_filter = std::move(filter);
	}
	void set_machine_id(const std::string &machine_id) { m_machine_id = machine_id; }
	void reset_event_count() { m_event_count = 0; }
	uint64_t get_event_count() const { return m_event_count; }

	/** One polling step; throws once the connection is gone, so the owner rebuilds. */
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

	static int m_connection_id;
	static bool m_ever_connected;

	std::shared_ptr<handler_t> m_event_client;
	collector_t m_collector;
	bool m_verbose;
	std::shared_ptr<user_event_filter_t> m_event_filter;
	std::string m_machine_id;
	std::vector<std::shared_ptr<Json::Value>> m_events;
	std::set<std::string> m_container_events;
	std::set<std::string> m_image_events;
	std::unordered_map<std::string, user_event_logger::severity> m_status_severity;
	std::unordered_map<std::string, std::string> m_status_title;
	uint64_t m_event_count = 0;
	bool m_event_limit_exceeded = false;
	infrastructure_scope_source *m_infrastructure_state;
};
