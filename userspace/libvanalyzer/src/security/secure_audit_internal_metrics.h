#pragma once

#include <cstdint>

/**
 * Where the activity audit reports, at every flush, whether it sent a
 * report, how long the hand-over took and its eleven counters. The analyzer
 * implements it.
 */
class secure_audit_internal_metrics
{
public:
	virtual ~secure_audit_internal_metrics() = default;

	virtual void set_secure_audit_internal_metrics(int sent_messages, uint64_t flush_ms) = 0;
	/**
	 * In order: executed commands, connections, Kubernetes audits, file
	 * accesses; the same four dropped by their limits; connections and file
	 * accesses dropped as not interactive; Kubernetes enrichment errors.
	 */
	virtual void set_secure_audit_sent_counters(int executed_commands, int connections, int k8s,
	                                            int file_accesses, int executed_commands_drop,
	                                            int connections_drop, int k8s_drop,
	                                            int file_accesses_drop,
	                                            int connections_no_interactive_drop,
	                                            int file_accesses_no_interactive_drop,
	                                            int k8s_enrich_errors) = 0;
};
