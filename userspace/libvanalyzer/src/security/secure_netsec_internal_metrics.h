#pragma once

#include <cstdint>

/**
 * Where the network topology reports, at every flush past its first-report
 * time, whether it sent a report, how long the hand-over took and its eight
 * counters. The analyzer implements it.
 */
class secure_netsec_internal_metrics
{
public:
	virtual ~secure_netsec_internal_metrics() = default;

	/** sent is 1 when a report went to the handler, else 0. */
	virtual void set_secure_netsec_internal_metrics(int sent, uint64_t flush_ms) = 0;
	/** The window's counters, connections first. */
	virtual void set_secure_netsec_sent_counters(int connections, int connections_dropped,
	                                             int invalid, int cidr_out, int cidr_in,
	                                             int ingress, int egress, int owners_added) = 0;
};
