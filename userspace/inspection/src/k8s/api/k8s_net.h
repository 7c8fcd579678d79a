// The network side of the Kubernetes client: one handler per watched kind,
// each created with the handler it waits for (nodes, then namespaces, then
// pods, then everything else; events wait for nothing), all sharing one
// socket collector, polled once per step. A kind whose connection fails
// (the server restarted, went away, or a step threw) is dropped and made
// again after a pause that doubles per failure up to a cap; the new handler
// lists its kind again, so the state agrees with the server once it is back.
// Its owner reads one error line when a kind fails and one when it is back.
#pragma once

#include "k8s/api/k8s_handler.h"
#include "k8s/k8s_component.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class k8s;
class uri;
class user_event_filter_t;

class k8s_net
{
public:
	using handler_map_t = std::map<k8s_component::type, k8s_handler::ptr_t>;

	k8s_net(k8s &kube, k8s_state_t &state, const std::string &url,
	        std::shared_ptr<trovi_ssl> ssl, std::shared_ptr<trovi_bearer_token> bt,
	        std::shared_ptr<user_event_filter_t> event_filter, bool blocking_socket,
	        const std::string &node_selector);
	~k8s_net();
	k8s_net(const k8s_net &) = delete;
	k8s_net &operator=(const k8s_net &) = delete;

	/** The handler of that kind; null for a value outside the nine kinds. */
	static k8s_handler::ptr_t
	make_handler(k8s_state_t &state, k8s_component::type kind, bool connect,
	             k8s_handler::ptr_t dependency, k8s_handler::collector_ptr_t collector,
	             const std::string &url, std::shared_ptr<trovi_ssl> ssl,
	             std::shared_ptr<trovi_bearer_token> bt, bool blocking,
	             std::shared_ptr<user_event_filter_t> event_filter,
	             const std::string &node_selector);
	static k8s_handler::ptr_t get_dependency_handler(const handler_map_t &handlers,
	                                                 k8s_component::type kind);
	static k8s_handler::ptr_t
	get_dependency_handler(const handler_map_t &handlers,
	                       const k8s_component::component_pair &component);

	void add_handler(const k8s_component::component_pair &component);
	bool has_dependency(const k8s_component::component_pair &component);
	/** Polls every handler once, in kind order. */
	void watch();
	/** Drops a kind's handler as a failed connection: made again after the pause. */
	void retry_later(k8s_component::type kind, const std::string &why);
	/** Stops polling a kind for good: its socket leaves the collector, its handler the map. */
	void remove_handler(k8s_component::type kind);
	void stop_watching();
	void cleanup();

	const handler_map_t &handlers() const { return m_handlers; }
	const k8s_handler::collector_ptr_t &collector() const { return m_collector; }
	bool is_stopped() const { return m_stopped; }
	/** The host's MAC address, for the scope of the Event overflow notice. */
	void set_machine_id(const std::string &id);
	const std::string &get_machine_id() const { return m_machine_id; }

private:
	// Failures of a kind since it last listed, and when it may be made again.
	struct retry
	{
		uint32_t failures = 0;
		uint64_t due_ms = 0;
		// The series began with a version the server no longer had.
		bool gone = false;
	};

	void remove_from_collector(const k8s_handler::ptr_t &handler);
	/** Counts a failure of the kind's series; the pause before it is made again. */
	int64_t pause_next(k8s_component::type kind, bool gone);
	void drop_failed(handler_map_t::iterator &it, const std::string &name,
	                 const std::string &why);
	/** A kind whose version is gone is listed again: at once, then after pauses. */
	void drop_expired(handler_map_t::iterator &it, const std::string &name);
	/** Logs the kind's return once its new handler has listed. */
	void note_recovery(k8s_component::type kind, const k8s_handler &handler,
	                   const std::string &name);

	k8s_state_t &m_state;
	k8s_handler::collector_ptr_t m_collector;
	std::unique_ptr<uri> m_uri;
	std::shared_ptr<trovi_ssl> m_ssl;
	std::shared_ptr<trovi_bearer_token> m_bt;
	bool m_stopped = true;
	handler_map_t m_handlers;
	bool m_blocking_socket;
	std::shared_ptr<user_event_filter_t> m_event_filter;
	std::string m_node_selector;
	std::string m_machine_id;
	std::map<k8s_component::type, retry> m_retries;
};
