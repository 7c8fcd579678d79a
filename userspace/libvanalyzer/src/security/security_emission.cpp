#include "security/security_emission.h"

#include "features/feature_manager.h"
#include "infrastructure_state/infrastructure_state.h"
#include "internal_metrics/internal_metrics.h"
#include "platform/agent_platform.h"
#include "security/baseline_schedule.h"
#include "security/secure_audit.h"
#include "security/secure_netsec.h"
#include "tracing/tracer_emitter.h"

void security_emission::emit_security(trovi_evt *evt, uint64_t ts, bool is_eof, bool no_emit,
                                      const tracer_emitter &span)
{
	if(m_secure_audit != nullptr && m_consumer_ready.load() && !no_emit)
	{
		const uint64_t start = tvagent::get_agent_platform()->realtime_ns();
		m_secure_audit->emit_commands_audit(&m_executed_commands);
		::set_internal_counter(
		    m_internal_metrics, "tvagent.secure_audit.emit.ms",
		    static_cast<int64_t>((tvagent::get_agent_platform()->realtime_ns() - start) /
		                         1000000));
		m_secure_audit->flush(ts);
	}
	if(m_secure_netsec != nullptr && !no_emit)
	{
		tracer_emitter netsec_span("netsec", span);
		if(m_infrastructure_state != nullptr)
		{
			m_secure_netsec->set_cluster_id(
			    m_infrastructure_state->get_k8s_cluster_id());
			m_secure_netsec->set_cluster_name(
			    m_infrastructure_state->get_k8s_cluster_name());
		}
		m_secure_netsec->flush(ts);
	}
	if(feature_manager::instance().get_enabled(BASELINER))
	{
		m_baseline_schedule->emit_baseline(evt, is_eof, span);
	}
}
