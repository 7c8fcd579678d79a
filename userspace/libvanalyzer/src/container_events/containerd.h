#pragma once

#include "user_event/user_event.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class container_change_listener;
class trovi_container_manager;
namespace containerd
{
namespace services
{
namespace events
{
namespace v1
{
class Envelope;
}
} // namespace events
} // namespace services
} // namespace containerd

/**
 * Follows containerd's event stream and turns container, task and image
 * events into user events, asking containerd only for the topics the
 * user-event filter can let through. Driven from the analyzer's flush:
 * subscribe while not subscribed, then tick. Runs on one thread, no lock.
 *
 * It also tells the container table of the containers deleted in the CRI
 * plugin's namespace, whose records the CRI engine keeps, whatever the
 * filter: the table's topic is added to the subscription and makes no user
 * event.
 */
class containerd_events
{
public:
	/** The subscription's stream; defined with the source, so the header parses no gRPC. */
	class client_t;
	using envelope_t = containerd::services::events::v1::Envelope;
	using emitter_t = void (containerd_events::*)(const envelope_t &, event_scope &);

	containerd_events(const std::string &target, const std::string &machine_id,
	                  std::shared_ptr<user_event_filter_t> &&filter,
	                  const trovi_container_manager &manager);
	~containerd_events();

	/**
	 * The table whose records follow the deletes of containerd's CRI
	 * namespace: adds their topic to the subscription.
	 */
	void follow_containers(container_change_listener *containers);
	/**
	 * Connects (blocking up to a second) and starts the subscription. Does
	 * nothing when neither the filter nor the table wants a topic: an empty
	 * filter list would ask containerd for every event. When only the table
	 * wants one, a failed connection is tried again after s_table_retry_ns,
	 * not at every flush.
	 */
	void subscribe();
	/**
	 * Handles up to 100 pending stream completions; an ended stream is
	 * dropped. Logs the count of envelopes that did not decode since the last.
	 */
	void tick();
	/** Whether a subscription is running; when not, the next flush subscribes again. */
	bool subscribed() const { return m_client != nullptr; }
	const std::vector<std::string> &topic_filters() const { return m_topic_filters; }

	void handle_event(const envelope_t &envelope);
	void emit_event(user_event_logger::severity sev, uint64_t seconds, const event_scope &scope,
	                std::string &&name, std::string &&description);
	/** True for a known pod sandbox; otherwise appends the container's name when known. */
	bool is_pod_sandbox_event(const std::string &short_id, std::string &description);

	void emit_containers_create(const envelope_t &envelope, event_scope &scope);
	void emit_images_create(const envelope_t &envelope, event_scope &scope);
	void emit_images_update(const envelope_t &envelope, event_scope &scope);
	void emit_images_delete(const envelope_t &envelope, event_scope &scope);
	void emit_tasks_oom(const envelope_t &envelope, event_scope &scope);
	void emit_tasks_exit(const envelope_t &envelope, event_scope &scope);
	/** Tells the table of a deleted container; emits nothing. */
	void follow_containers_delete(const envelope_t &envelope, event_scope &scope);

	/** containerd's namespace of the CRI plugin's containers. */
	static const std::string s_cri_namespace;
	/** How long a subscription only the table wants waits after a failed one. */
	static constexpr uint64_t s_table_retry_ns = 10'000'000'000ull;

	static const std::unordered_map<std::string, emitter_t> s_event_emitters;

private:
	/**
	 * Parses the envelope's event as message_t when its type is message_t's;
	 * false, logged once and counted after that, otherwise.
	 */
	template <typename message_t> bool decoded(const envelope_t &envelope, message_t &out);
	template <typename image_event_t>
	void emit_image(const envelope_t &envelope, event_scope &scope, std::string &&name);

	std::unique_ptr<client_t> m_client;
	std::string m_target;
	std::vector<std::string> m_topic_filters;
	std::string m_machine_id;
	std::shared_ptr<user_event_filter_t> m_filter;
	bool m_exit_allowed = true;
	bool m_die_allowed = true;
	const trovi_container_manager &m_manager;
	// The filters the user-event filter asks for; the table's come after.
	size_t m_user_topic_count = 0;
	container_change_listener *m_containers = nullptr;
	// Agent platform's monotonic nanoseconds.
	uint64_t m_retry_after_ns = 0;
	// Envelopes that did not decode: whether the first was logged, and how
	// many more since the last tick's count.
	bool m_undecoded_logged = false;
	uint64_t m_undecoded = 0;
};
