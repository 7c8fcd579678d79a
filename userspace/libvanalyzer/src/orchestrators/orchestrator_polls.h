// The analyzer's orchestrator components: the Kubernetes state's export and
// the older Kubernetes client beside it, the Mesos integration, the Swarm
// poll, and the user events of the orchestrators and the container runtimes.
// The analyzer makes each once, after the components they link, and holds
// them here; each changes only itself. The flush takes their part of the
// sample in one step, except the Swarm state, which the helpers' poll copies.
#pragma once

#include <cstdint>
#include <memory>

namespace tavrixproto
{
class metrics;
} // namespace tavrixproto

class k8s_state_export;
class legacy_k8s_client;
class mesos_integration;
class swarm_poll;
class tracer_emitter;
class user_event_sources;

struct orchestrator_polls
{
	orchestrator_polls();
	~orchestrator_polls();
	orchestrator_polls(const orchestrator_polls &) = delete;
	orchestrator_polls &operator=(const orchestrator_polls &) = delete;

	/**
	 * The sample's orchestrator part, in this order: the Kubernetes state
	 * through the older client (unless the companion sends Kubernetes' user
	 * events), Kubernetes' user events, Mesos, the runtimes' events.
	 */
	void emit(uint64_t ts, bool companion_k8s_events, tavrixproto::metrics &sample,
	          const tracer_emitter &span);

	std::unique_ptr<mesos_integration> m_mesos_integration;
	std::unique_ptr<swarm_poll> m_swarm_poll;
	/** Before the legacy client, which reads its companion switch. */
	std::unique_ptr<k8s_state_export> m_k8s_export;
	std::unique_ptr<legacy_k8s_client> m_legacy_k8s;
	/** Last, so gone first: it asks the legacy client for its connection. */
	std::unique_ptr<user_event_sources> m_user_events;
};
