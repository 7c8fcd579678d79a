// Where the security components report their hand-overs: the baseliner's
// fingerprints go on to the protocol side's handler, and the counts of the
// baseliner, the activity audit and the network topology become the agent's
// internal counters. Owned by the analyzer core, which hands it to those
// components; the handler is the protocol side's and may be changed (or
// cleared) by the analyzer's owner. Capture thread only.
#pragma once

#include "security/secure_audit_internal_metrics.h"
#include "security/secure_netsec_internal_metrics.h"
#include "security/secure_profiling_data_ready_handler.h"
#include "security/secure_profiling_internal_metrics.h"

#include <cstdint>
#include <memory>

class internal_metrics;
class secure_profiling_handler;

class security_counter_sink : public secure_profiling_internal_metrics,
                              public secure_profiling_data_ready_handler,
                              public secure_audit_internal_metrics,
                              public secure_netsec_internal_metrics
{
public:
	/** internal_metrics is the analyzer's link, read at each report (it may be null). */
	explicit security_counter_sink(const std::shared_ptr<internal_metrics> &internal_metrics,
	                               secure_profiling_handler *handler = nullptr);

	void set_secure_profiling_internal_metrics(int sent, uint64_t flush_ms) override;
	void set_secure_audit_internal_metrics(int sent, uint64_t flush_ms) override;
	void set_secure_audit_sent_counters(int executed_commands, int connections, int k8s,
	                                    int file_accesses, int executed_commands_drop,
	                                    int connections_drop, int k8s_drop,
	                                    int file_accesses_drop,
	                                    int connections_not_interactive_drop,
	                                    int file_accesses_not_interactive_drop,
	                                    int k8s_enrich_errors) override;
	void set_secure_netsec_internal_metrics(int sent, uint64_t flush_ms) override;
	void set_secure_netsec_sent_counters(int connection_count, int connection_dropped_count,
	                                     int communication_invalid, int communication_cidr_out,
	                                     int communication_cidr_in,
	                                     int communication_ingress_count,
	                                     int communication_egress_count,
	                                     int resolved_client) override;
	/** Passes the fingerprint on to the handler; without one it is dropped. */
	void secure_profiling_data_ready(uint64_t ts,
	                                 const secure::profiling::fingerprint *fp) override;

	/** The protocol side's receiver of fingerprints (not owned; null drops them). */
	void set_secure_profiling_handler(secure_profiling_handler *handler)
	{
		m_secure_profiling_handler = handler;
	}
	int64_t get_secure_profiling_sent() const { return m_secure_profiling_sent; }
	uint64_t get_secure_profiling_flush_ms() const { return m_secure_profiling_flush_ms; }

private:
	void set_internal_counter(const char *name, int64_t value);

	const std::shared_ptr<internal_metrics> &m_internal_metrics;
	secure_profiling_handler *m_secure_profiling_handler;
	// The baseliner's last hand-over.
	int64_t m_secure_profiling_sent = 0;
	uint64_t m_secure_profiling_flush_ms = 0;
};
