// The flush's hand-over of each interval's sample to the protocol side: the
// interval's event and drop counts, the summary line of the log, the
// message on the flush queue (which takes the sample from the core) and the
// paced warning when a full queue refuses it. Owned by the analyzer core,
// whose flush calls flush_done_handler per emitted interval, sets the flush
// duration after each flush and advances the event number where its
// housekeeping logs the interval's events; the drop base and the warning's
// pace change here only. The core's members it reads arrive through
// sample_handover_links, by reference. Capture thread only.
#pragma once

#include "records/flush_queue.h"
#include "timing/periodic_runner.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tavrixproto
{
class metrics;
}

class trovi;
class trovi_evt;

/** The analyzer core's members the hand-over reads, by reference; it nulls the sample. */
struct sample_handover_links
{
	using flush_queue = flush_data_queue;

	trovi *const &m_inspector;
	tavrixproto::metrics *&m_metrics;
	std::atomic<bool> &m_consumer_ready;
	flush_queue *const &m_flush_queue;
	const uint64_t &m_prev_flush_time_ns;
	const uint64_t &m_sampling_ratio;
	const double &m_my_cpuload;
	const double &m_prev_flush_cpu_pct;
};

class sample_handover : private sample_handover_links
{
public:
	explicit sample_handover(const sample_handover_links &links) : sample_handover_links(links)
	{
	}
	sample_handover(const sample_handover &) = delete;
	sample_handover &operator=(const sample_handover &) = delete;

	/** Queues the interval's sample, once per aligned time across the process's analyzers. */
	void flush_done_handler(const trovi_evt *evt);

	uint64_t m_prev_flush_duration_ns = 0;
	uint64_t m_prev_flush_evtnum = 0;

private:
	uint64_t m_prev_flush_drops = 0;
	/** Paces the warning of samples a full flush queue refused. */
	periodic_runner m_refused_put_runner{60000000000ULL};
};
