// Event intake and the sampling-ratio control: every event of the capture
// passes here on the capture thread.
#include "analyzer/analyzer_parsers.h"
#include "analyzer/trovi_analyzer.h"
#include "event_source/trovi_event_source.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "procfs/proc_stat_figures.h"
#include "sampling/agent_cpu_figures.h"
#include "sampling/sampling_ratio_control.h"
#include "security/baseline_schedule.h"
#include "security/baseliner.h"
#include "settings/analyzer_core_settings.h"

#include <algorithm>
#include <cstdint>
#include <typeinfo>

namespace
{
log_sink s_log(__FILE__, "");

constexpr uint64_t c_timeout_lag_ns = 500000000ULL;

uint64_t wall_clock_ns()
{
	return tvagent::get_agent_platform()->realtime_ns();
}

} // namespace

type_config<uint32_t>
    c_baseliner_max_sampling_ratio(4,
                                   " Max sampling ratio allowed to keep the baseliner operational.",
                                   "pelvobaseline", "max_sampling_ratio", "");

uint64_t trovi_analyzer::get_sample_duration() const
{
	// A ratio above the interval's nanoseconds would leave a sample of 0 ns,
	// one below 1 would divide by zero.
	return std::max<uint64_t>(
	    c_flush_interval->get_value() / std::max<uint64_t>(m_sampling_ratio, 1), 1);
}

void trovi_analyzer::simulate_drop_mode(bool) {}

void trovi_analyzer::set_sampling_ratio(uint64_t ratio)
{
	m_sampling_ratio = std::max<uint64_t>(ratio, 1);
	m_intake.update_intake_steps();
}

void trovi_analyzer::set_last_dropmode_switch_time(uint64_t ts)
{
	m_sampling_control->m_last_dropmode_switch_time = ts;
}

void trovi_analyzer::process_event(trovi_evt *evt, libtrovi::event_return ret)
{
	if(evt == nullptr)
	{
		process_no_event(ret);
		return;
	}
	const uint64_t ts = evt->get_ts();
	const uint32_t type = evt->get_type();
	// The thread's analyzer fields start right past the inspector's record,
	// on a line the inspector did not touch for this event: fetched while
	// the event is counted and parsed. As an address only, null or not.
	__builtin_prefetch(
	    reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(evt->m_tinfo) +
	                                   sizeof(trovi_threadinfo)),
	    1);
	// Every type of the event table is a system call's pair or beside one.
	static_assert(2 * trovi_syscall_counters::EVENT_PAIRS == ZEK_EVENT_MAX);
	if(type >= ZEK_EVENT_MAX)
	{
		run_event_steps(evt, ret);
		return;
	}
	const intake_event_type &entry = m_intake.intake_types()[type];
	++m_host_metrics.m_syscall_count.m_counts[type / 2];
	++m_host_metrics.m_syscall_count.m_tot_calls;
	// Most events have none of the steps before the time charge to take, and
	// their thread's record at hand, of exactly the analyzer's type: they go
	// straight to the charge, and each call on their way is the last thing
	// its caller does, so that none needs a frame. The state's test comes
	// last: on the straight way it takes the event's time.
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if((entry.m_flags & intake_event_type::c_straight) == 0 ||
	   ts >= m_intake.straight_before_ns() || tinfo == nullptr ||
	   &typeid(*tinfo) != &typeid(thread_analyzer_info) ||
	   (m_intake.refreshed_state() != nullptr &&
	    !m_intake.refreshed_state()->skip_idle_refresh(ts)))
	{
		run_event_steps(evt, ret);
		return;
	}
	m_intake.charge_event_time(evt, static_cast<thread_analyzer_info *>(tinfo), ts, entry,
	                           m_prev_flush_time_ns);
}

// Out of line: the path of few events, with calls that return to it.
// The event's time and type are read anew: the hook's registers stay as its
// caller gave them.
[[gnu::noinline]] void trovi_analyzer::run_event_steps(trovi_evt *evt, libtrovi::event_return ret)
{
	const uint64_t ts = evt->get_ts();
	const uint16_t type = evt->get_type();
	if(!m_parser->process_event(evt, type))
	{
		return;
	}
	if(m_grivet_scripts.m_run_grivets)
	{
		m_grivet_scripts.run_grivets(evt);
	}
	// At ratio 1 and before the boundary the pacing has nothing to do.
	if(m_sampling_ratio != 1 || ts >= m_next_flush_time_ns)
	{
		pace_intervals(evt, ts, ret);
	}

	m_baseliner->process_event(evt);
	// A refresh with nothing due but to take ts as the state's time is done inline.
	infrastructure_state *refreshed = m_intake.refreshed_state();
	if(refreshed != nullptr && !refreshed->skip_idle_refresh(ts))
	{
		refreshed->refresh(ts);
	}
	// Scheduler switches (146, 152) do not get here: the parsers stop them.
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr)
	{
		if(evt->m_tinfo_ref == nullptr)
		{
			return;
		}
		tinfo = evt->get_thread_info(false);
	}
	thread_analyzer_info *thread = analyzer_record(tinfo);
	if(thread != nullptr)
	{
		m_intake.charge_event_time_fully(evt, thread, ts);
	}
}

event_intake_links trovi_analyzer::intake_links()
{
	return {m_prev_flush_time_ns,
	        m_next_flush_time_ns,
	        m_sampling_ratio,
	        m_baseliner,
	        m_grivet_scripts.m_run_grivets,
	        m_infrastructure_state,
	        m_host_metrics,
	        m_containers,
	        m_connections,
	        [](uint16_t type)
	        {
		        return trovi_analyzer_parsers::kind_by_type(type) !=
		               trovi_analyzer_parsers::event_kind::other;
	        }};
}

void trovi_analyzer::on_baseline_runtime_changed()
{
	m_intake.update_intake_steps();
}

void trovi_analyzer::process_no_event(libtrovi::event_return ret)
{
	if(m_sampling_ratio != 1)
	{
		return;
	}
	if(ret == libtrovi::ER_EOF)
	{
		flush(nullptr, m_next_flush_time_ns, true, analyzer_emitter::FLUSH_END_OF_CAPTURE);
		if(m_grivet_scripts.m_run_grivets)
		{
			m_grivet_scripts.grivets_on_capture_end();
		}
		return;
	}
	if(!m_inspector->is_live() || m_inspector->m_last_event_ts == 0)
	{
		return;
	}
	pace_intervals(nullptr, wall_clock_ns() - c_timeout_lag_ns, ret);
}

void trovi_analyzer::pace_intervals(trovi_evt *evt, uint64_t ts, libtrovi::event_return ret)
{
	if(m_sampling_ratio != 1 && ts - m_sampling_control->m_last_dropmode_switch_time >
	                                (c_flush_interval->get_value() * 3) >> 1)
	{
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "Did not receive drop event to confirm sampling_ratio from %lu to %u, forcing "
		    "update",
		    static_cast<unsigned long>(m_sampling_ratio),
		    m_sampling_control->m_new_sampling_ratio);
		m_sampling_control->m_last_dropmode_switch_time = ts;
		set_sampling_ratio(m_sampling_control->m_new_sampling_ratio);
	}

	// Without the driver the ratio is 1; at 1 already there is nothing to ask.
	if(m_sampling_ratio != 1 && m_event_source != nullptr &&
	   m_event_source->current_state() == trovi_handle::STATE_NODRIVER)
	{
		set_sampling_ratio(1);
	}

	if(ts >= m_next_flush_time_ns && m_sampling_ratio == 1)
	{
		flush(evt, ts, false,
		      ret == libtrovi::ER_TIMEOUT ? analyzer_emitter::FLUSH_TIMEOUT
		      : ret == libtrovi::ER_EOF   ? analyzer_emitter::FLUSH_END_OF_CAPTURE
		                                  : analyzer_emitter::FLUSH_NORMAL);
	}
}

void trovi_analyzer::adjust_sampling_ratio()
{
	m_sampling_control->adjust_sampling_ratio(*this, m_cpu_figures->my_cpuload(),
	                                          m_cpu_figures->prev_flush_cpu_pct(),
	                                          m_sampling_ratio, m_proc_stats->m_proc_stat);
}

void trovi_analyzer::on_baseliner_disabled()
{
	m_baseline_schedule->on_baseliner_disabled();
}
