#pragma once

#include "infrastructure_store/interval_timer.h"

#include <cstdint>

namespace tavrixproto
{
class k8s_container_status_details;
}

/**
 * The CPU and memory requests and limits of the agent's own container, as
 * its pod's status reports them, against the host's processors and memory:
 * logged periodically, with a warning when they are too small a share of
 * the host. The host's resources are read once, through the agent platform.
 */
class our_k8s_limits
{
public:
	our_k8s_limits(uint32_t info_interval_s, uint32_t warning_interval_s,
	               uint32_t requests_threshold_pct, uint32_t limits_threshold_pct);

	/** Copies the fields set in the status; later imports are the caller's choice. */
	void import_k8s_limits(const tavrixproto::k8s_container_status_details &status);
	void log_info() const;
	/** True when either warning condition held. */
	bool log_warnings() const;
	/** Nothing before an import; then info every interval and after every warning. */
	void periodically_log_our_k8s_limits(uint64_t now_ns);

	bool imported() const { return m_imported; }
	/** The periodic log's timers: they run only once imported. */
	const interval_timer &info_timer() const { return m_info_timer; }
	const interval_timer &warning_timer() const { return m_warning_timer; }

private:
	interval_timer m_info_timer;
	interval_timer m_warning_timer;
	uint32_t m_requests_threshold;
	uint32_t m_limits_threshold;
	double m_requests_cpu = 0;
	double m_limits_cpu = 0;
	double m_total_cpu = 0;
	uint64_t m_requests_mem = 0;
	uint64_t m_limits_mem = 0;
	uint64_t m_total_mem = 0;
	bool m_imported = false;
};
