// The security components' hand-overs, as internal counters.
#include "security/security_counter_sink.h"

#include "internal_metrics/internal_metrics.h"
#include "security/secure_profiling_handler.h"

security_counter_sink::security_counter_sink(
    const std::shared_ptr<internal_metrics> &internal_metrics, secure_profiling_handler *handler)
    : m_internal_metrics(internal_metrics), m_secure_profiling_handler(handler)
{
}

void security_counter_sink::secure_profiling_data_ready(uint64_t ts,
                                                        const secure::profiling::fingerprint *fp)
{
	if(m_secure_profiling_handler != nullptr)
	{
		m_secure_profiling_handler->secure_profiling_data_ready(ts, fp);
	}
}

void security_counter_sink::set_internal_counter(const char *name, int64_t value)
{
	::set_internal_counter(m_internal_metrics, name, value);
}

void security_counter_sink::set_secure_profiling_internal_metrics(int sent, uint64_t flush_ms)
{
	m_secure_profiling_sent = sent;
	m_secure_profiling_flush_ms = flush_ms;
	set_internal_counter("tvagent.secure_profiling.n_sent_protobufs", sent);
	set_internal_counter("tvagent.secure_profiling.fl.ms", static_cast<int64_t>(flush_ms));
}

void security_counter_sink::set_secure_audit_internal_metrics(int sent, uint64_t flush_ms)
{
	set_internal_counter("tvagent.secure_audit.n_sent_protobufs", sent);
	set_internal_counter("tvagent.secure_audit.fl.ms", static_cast<int64_t>(flush_ms));
}

void security_counter_sink::set_secure_audit_sent_counters(
    int executed_commands, int connections, int k8s, int file_accesses, int executed_commands_drop,
    int connections_drop, int k8s_drop, int file_accesses_drop,
    int connections_not_interactive_drop, int file_accesses_not_interactive_drop,
    int k8s_enrich_errors)
{
	set_internal_counter("tvagent.secure_audit.executed_commands", executed_commands);
	set_internal_counter("tvagent.secure_audit.connections", connections);
	set_internal_counter("tvagent.secure_audit.k8s", k8s);
	set_internal_counter("tvagent.secure_audit.file_accesses", file_accesses);
	set_internal_counter("tvagent.secure_audit.executed_commands_drop", executed_commands_drop);
	set_internal_counter("tvagent.secure_audit.connections_drop", connections_drop);
	set_internal_counter("tvagent.secure_audit.k8s_drop", k8s_drop);
	set_internal_counter("tvagent.secure_audit.file_accesses_drop", file_accesses_drop);
	set_internal_counter("tvagent.secure_audit.connections_no_interactive_drop",
	                     connections_not_interactive_drop);
	set_internal_counter("tvagent.secure_audit.file_accesses_no_interactive_drop",
	                     file_accesses_not_interactive_drop);
	set_internal_counter("tvagent.secure_audit.k8s_enrich_errors", k8s_enrich_errors);
}

void security_counter_sink::set_secure_netsec_internal_metrics(int sent, uint64_t flush_ms)
{
	set_internal_counter("tvagent.secure_netsec.n_sent_protobufs", sent);
	set_internal_counter("tvagent.secure_netsec.fl.ms", static_cast<int64_t>(flush_ms));
}

void security_counter_sink::set_secure_netsec_sent_counters(
    int connection_count, int connection_dropped_count, int communication_invalid,
    int communication_cidr_out, int communication_cidr_in, int communication_ingress_count,
    int communication_egress_count, int resolved_client)
{
	set_internal_counter("tvagent.secure_netsec.connection_count", connection_count);
	set_internal_counter("tvagent.secure_netsec.connection_dropped_count",
	                     connection_dropped_count);
	set_internal_counter("tvagent.secure_netsec.communication_invalid", communication_invalid);
	set_internal_counter("tvagent.secure_netsec.communication_cidr_out",
	                     communication_cidr_out);
	set_internal_counter("tvagent.secure_netsec.communication_cidr_in", communication_cidr_in);
	set_internal_counter("tvagent.secure_netsec.communication_ingress_count",
	                     communication_ingress_count);
	set_internal_counter("tvagent.secure_netsec.communication_egress_count",
	                     communication_egress_count);
	set_internal_counter("tvagent.secure_netsec.resolved_client", resolved_client);
}
