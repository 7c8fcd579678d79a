// Write the Prometheus metrics of a program into its message: the
// first-generation scrape client's results of the program's processes, and
// the second-generation manager's results into the agent's own program;
// both with the sent and seen counts per program, container and host.
#pragma once

#include "process_emitter/metric_counts.h"

#include <cstdint>
#include <memory>

class prom_emitter;
class prometheus_conf;
class promreap;
class trovi_procinfo;
class trovi_threadinfo;

namespace tavrixproto
{
class metrics;
class process;
} // namespace tavrixproto

class promreap_emitter
{
public:
	promreap_emitter(const prometheus_conf &conf, const std::shared_ptr<promreap> &client,
	                 metric_counts &counts, uint64_t flush_time);

	/** Returns the metrics seen for the program. */
	uint32_t emit(trovi_procinfo &procinfo, trovi_threadinfo &tinfo,
	              tavrixproto::process &process, tavrixproto::metrics &metrics);

	uint32_t sent() const { return m_sent; }
	uint32_t filtered() const { return m_filtered; }
	uint32_t total() const { return m_total; }

private:
	const prometheus_conf &m_conf;
	std::shared_ptr<promreap> m_client;
	/** Shared by every program of the flush. */
	uint32_t m_remaining;
	metric_counts &m_counts;
	uint64_t m_flush_time;
	uint32_t m_sent = 0;
	uint32_t m_filtered = 0;
	uint32_t m_total = 0;
};

class promreap_v2_emitter
{
public:
	promreap_v2_emitter(const std::shared_ptr<prom_emitter> &emitter, metric_counts &counts,
	                    uint64_t flush_ts);

	void emit(trovi_procinfo &procinfo, trovi_threadinfo &tinfo, tavrixproto::process &process,
	          tavrixproto::metrics &metrics);

private:
	std::shared_ptr<prom_emitter> m_emitter;
	metric_counts &m_counts;
	uint64_t m_flush_ts;
};
