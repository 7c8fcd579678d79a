#include "records/sample_handover.h"

#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "records/flush_data_message.h"
#include "settings/analyzer_core_settings.h"
#include "tavrix.pb.h"

namespace
{
log_sink s_log(__FILE__, "");

// The last aligned time queued, shared by the process's analyzers.
uint64_t s_last_queued_ts = 0;
bool s_last_queued_ts_set = false;
} // namespace

void sample_handover::flush_done_handler(const trovi_evt *evt)
{
	uint64_t events = 0;
	if(evt != nullptr)
	{
		events = evt->m_evtnum - m_prev_flush_evtnum;
		m_prev_flush_evtnum = evt->m_evtnum;
	}
	const uint64_t interval = c_flush_interval->get_value();
	const uint64_t ts_aligned = interval == 0
	                                ? m_prev_flush_time_ns
	                                : m_prev_flush_time_ns - m_prev_flush_time_ns % interval;

	morv_stats stats{};
	m_inspector->get_capture_stats(&stats);
	const uint64_t drops = stats.n_drops - m_prev_flush_drops;
	m_prev_flush_drops = stats.n_drops;

	if(evt != nullptr)
	{
		if(s_last_queued_ts_set && s_last_queued_ts == ts_aligned)
		{
			return;
		}
		s_last_queued_ts = ts_aligned;
		s_last_queued_ts_set = true;
	}

	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "ts=%lu, ne=%lu, de=%lu, c=%.2lf, fp=%.2lf, sr=%lu, st=%lu, fl=%lu",
	          static_cast<unsigned long>(ts_aligned / 1000000000ULL),
	          static_cast<unsigned long>(events), static_cast<unsigned long>(drops),
	          m_my_cpuload, m_prev_flush_cpu_pct, static_cast<unsigned long>(m_sampling_ratio),
	          static_cast<unsigned long>(stats.n_tids_suppressed),
	          static_cast<unsigned long>(m_prev_flush_duration_ns / 1000000));

	auto message = std::make_shared<flush_data_message>(
	    ts_aligned, &m_consumer_ready, std::shared_ptr<tavrixproto::metrics>(m_metrics), events,
	    drops, m_my_cpuload, static_cast<uint32_t>(m_sampling_ratio), stats.n_tids_suppressed);
	m_metrics = nullptr;
	if(m_flush_queue == nullptr || !m_flush_queue->put(message, flush_queue::DEFAULT_PRIORITY))
	{
		// A full queue loses the sample; say so, but not every interval.
		m_refused_put_runner.run(
		    [ts_aligned]()
		    {
			    s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			              "flush queue full, sample of %lu dropped",
			              static_cast<unsigned long>(ts_aligned / 1000000000ULL));
		    },
		    tvagent::get_agent_platform()->realtime_ns());
	}
}
