#pragma once

#include "security/schema_types.h"

#include <cstdint>

/**
 * Where the security policy side hands its results: policy events,
 * throttled policy events and compliance results. Never deleted through
 * this interface.
 */
class security_result_handler
{
public:
	/** Queues the events; the caller keeps ownership. */
	virtual void security_mgr_policy_events_ready(uint64_t ts_ns,
	                                              tavrixproto::policy_events *events) = 0;
	/** Queues the throttled events; total_count is the number of events they stand for. */
	virtual void security_mgr_throttled_events_ready(
	    uint64_t ts_ns, tavrixproto::throttled_policy_events *events, uint32_t total_count) = 0;
	/** Queues the compliance results; the caller keeps ownership. */
	virtual void security_mgr_comp_results_ready(uint64_t ts_ns,
	                                             const tavrixproto::comp_results *results) = 0;

protected:
	~security_result_handler() = default;
};
