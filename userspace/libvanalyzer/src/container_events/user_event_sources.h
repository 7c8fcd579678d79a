// The runtime and orchestrator event sources of the analyzer: the Docker
// event stream, the containerd listener and the companion's Kubernetes user
// events, each made when first wanted, and the drain of the user-event queue
// into the sample. Owned by the analyzer core and driven by its flush on the
// capture thread; the Docker and containerd sources also follow the
// inspector's container table.
#pragma once

#include "docker_events/docker_stream_position.h"
#include "timing/periodic_runner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrixproto
{
class metrics;
}

class containerd_events;
class docker;
class infrastructure_state;
class k8s;
class k8s_user_event_message_handler;
class tracer_emitter;
class trovi;
class trovi_configuration;
class user_event_queue;

class user_event_sources
{
public:
	/** The live legacy Kubernetes client, whose postponed events each drain completes. */
	using legacy_client_lookup = std::function<k8s *()>;

	/**
	 * The analyzer's inspector, infrastructure state and sample, read at each
	 * use; root_dir is where the companion's socket lives.
	 */
	user_event_sources(trovi *inspector, const trovi_configuration &configuration,
	                   const std::shared_ptr<infrastructure_state> &infrastructure_state,
	                   tavrixproto::metrics *const &sample, const std::string &root_dir,
	                   legacy_client_lookup legacy_client);
	~user_event_sources();
	user_event_sources(const user_event_sources &) = delete;
	user_event_sources &operator=(const user_event_sources &) = delete;

	void emit_docker_events();
	void emit_containerd_events();
	/** The flush's runtime events: Docker's while its socket is there, then containerd's. */
	void emit_runtime_events(const tracer_emitter &span);
	/**
	 * Creates and subscribes the companion's Kubernetes event handler once it
	 * is wanted, switches its event stream by delegation (paced on ts) and
	 * refreshes it.
	 */
	void emit_k8s_user_events(uint64_t ts);
	/** Creates the Kubernetes user-event handler and subscribes it to the companion. */
	void subscribe_k8s_user_event_handler();
	void emit_user_events();
	/** Where the embedding application's producers queue user events (may be empty). */
	void set_user_event_queue(const std::shared_ptr<user_event_queue> &queue)
	{
		m_user_event_queue = queue;
	}

private:
	friend class trovi_analyzer_test_access;
	void init_k8s_user_event_handler();
	bool check_k8s_delegation_wrap() const;

	trovi *m_inspector;
	const trovi_configuration *m_configuration;
	const std::shared_ptr<infrastructure_state> &m_infrastructure_state;
	tavrixproto::metrics *const &m_metrics;
	const std::string &m_root_dir;
	legacy_client_lookup m_legacy_client;
	std::unique_ptr<docker> m_docker;
	/** Whether the Docker socket was there at the last flush. */
	bool m_docker_socket_exists = false;
	// Where the last Docker event stream ended, for the next one.
	docker_stream_position m_docker_position;
	std::unique_ptr<containerd_events> m_containerd_events;
	std::unique_ptr<k8s_user_event_message_handler> m_k8s_user_event_handler;
	std::shared_ptr<user_event_queue> m_user_event_queue;
	periodic_runner m_k8s_event_stream_runner{20000000000ULL};
};
