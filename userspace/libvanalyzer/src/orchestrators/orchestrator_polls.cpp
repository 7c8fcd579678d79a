#include "orchestrators/orchestrator_polls.h"

#include "container_events/user_event_sources.h"
#include "orchestrators/k8s_state_export.h"
#include "orchestrators/legacy_k8s_client.h"
#include "orchestrators/mesos_integration.h"
#include "orchestrators/swarm_poll.h"
#include "tracing/tracer_emitter.h"

orchestrator_polls::orchestrator_polls() = default;

orchestrator_polls::~orchestrator_polls() = default;

void orchestrator_polls::emit(uint64_t ts, bool companion_k8s_events, tavrixproto::metrics &sample,
                              const tracer_emitter &span)
{
	{
		tracer_emitter k8s_span("emit_k8s", span);
		if(!companion_k8s_events)
		{
			m_legacy_k8s->emit_k8s();
		}
		m_user_events->emit_k8s_user_events(ts);
	}
	{
		tracer_emitter mesos_span("emit_mesos", span);
		m_mesos_integration->emit_mesos(sample);
	}
	m_user_events->emit_runtime_events(span);
}
