#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace tavrixproto
{
class metrics;
}

/**
 * What the analyzer hands to the serializer once per emitted flush interval,
 * through the flush queue at priority 1. Shared between threads by a
 * std::shared_ptr; after the put only the consumers read it. The sample is
 * moved in, never copied; the consumer flag points into the analyzer, which
 * outlives every message it queued.
 */
struct flush_data_message
{
	flush_data_message(uint64_t ts, std::atomic<bool> *consumer_ready,
	                   std::shared_ptr<tavrixproto::metrics> metrics, uint64_t nevts,
	                   uint64_t num_drop_events, double my_cpuload, uint32_t sampling_ratio,
	                   uint64_t n_tids_suppressed, bool flag = false)
	    : m_ts(ts), m_consumer_ready(consumer_ready), m_metrics(std::move(metrics)),
	      m_nevts(nevts), m_num_drop_events(num_drop_events), m_my_cpuload(my_cpuload),
	      m_sampling_ratio(sampling_ratio), m_n_tids_suppressed(n_tids_suppressed), m_flag(flag)
	{
	}

	/** Flush time, nanoseconds since the epoch, a multiple of the flush interval. */
	const uint64_t m_ts;
	/** The analyzer's consumer-ready flag; the queue's consumer may set it. */
	std::atomic<bool> *const m_consumer_ready;
	const std::shared_ptr<tavrixproto::metrics> m_metrics;
	/** Events processed since the previous message. */
	const uint64_t m_nevts;
	/** Events the capture dropped since the previous message. */
	const uint64_t m_num_drop_events;
	/** The capture thread's CPU load, percent of one CPU. */
	const double m_my_cpuload;
	const uint32_t m_sampling_ratio;
	/** Threads the capture suppresses. */
	const uint64_t m_n_tids_suppressed;
	/** Carried for the consumer; the analyzer always sends false. */
	const bool m_flag;
};
