// Event intake and the sampling-ratio control: every event of the capture
// passes here on the capture thread.
#include "analyzer/analyzer_parsers.h"
#include "analyzer/trovi_analyzer.h"
#include "connections/trovi_connection.h"
#include "counters/syscall_time.h"
#include "event_source/trovi_event_source.h"
#include "grivet/trovi_capture_interrupt_exception.h"
#include "grivet/trovi_grivet.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "procfs/proc_stat_figures.h"
#include "records/thread_wait_time.h"
#include "sampling/agent_cpu_figures.h"
#include "sampling/sampling_ratio_control.h"
#include "security/baseline_schedule.h"
#include "security/baseliner.h"
#include "security/security_config.h"
#include "settings/analyzer_core_settings.h"
#include "trovi_exception.h"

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
	const intake_event_type &entry = m_intake_types[type];
	++m_host_metrics.m_syscall_count.m_counts[type / 2];
	++m_host_metrics.m_syscall_count.m_tot_calls;
	// Most events have none of the steps before the time charge to take, and
	// their thread's record at hand, of exactly the analyzer's type: they go
	// straight to the charge, and each call on their way is the last thing
	// its caller does, so that none needs a frame. The state's test comes
	// last: on the straight way it takes the event's time.
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if((entry.m_flags & intake_event_type::c_straight) == 0 || ts >= m_straight_before_ns ||
	   tinfo == nullptr || &typeid(*tinfo) != &typeid(thread_analyzer_info) ||
	   (m_refreshed_state != nullptr && !m_refreshed_state->skip_idle_refresh(ts)))
	{
		run_event_steps(evt, ret);
		return;
	}
	charge_event_time(evt, static_cast<thread_analyzer_info *>(tinfo), ts, entry);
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
		run_grivets(evt);
	}
	// At ratio 1 and before the boundary the pacing has nothing to do.
	if(m_sampling_ratio != 1 || ts >= m_next_flush_time_ns)
	{
		pace_intervals(evt, ts, ret);
	}

	m_baseliner->process_event(evt);
	// A refresh with nothing due but to take ts as the state's time is done inline.
	if(m_refreshed_state != nullptr && !m_refreshed_state->skip_idle_refresh(ts))
	{
		m_refreshed_state->refresh(ts);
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
		charge_event_time_fully(evt, thread, ts);
	}
}

void trovi_analyzer::update_intake_steps()
{
	// The short constructor builds the baseliner after the first calls.
	m_intake_steps_due = m_sampling_ratio != 1 ||
	                     (m_baseliner != nullptr && m_baseliner->is_baseline_runtime_enabled());
	m_straight_before_ns =
	    m_intake_steps_due || m_grivet_scripts.m_run_grivets ? 0 : m_next_flush_time_ns;
	// Refreshed with every event while subscribed to the companion or asked
	// by the security feature.
	infrastructure_state *state = m_infrastructure_state.get();
	m_refreshed_state =
	    state != nullptr &&
	            (state->subscribed() || libvanalyzer::security_config::instance().get_enabled())
	        ? state
	        : nullptr;
}

void trovi_analyzer::on_baseline_runtime_changed()
{
	update_intake_steps();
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

void trovi_analyzer::run_grivets(trovi_evt *evt)
{
	for(auto it = m_grivet_scripts.m_grivets.begin(); it != m_grivet_scripts.m_grivets.end();)
	{
		try
		{
			(*it)->run(evt);
			++it;
		}
		catch(const trovi_capture_interrupt_exception &)
		{
			throw;
		}
		catch(const trovi_exception &e)
		{
			// One script's error must not end the capture: that script goes.
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "grivet %s removed after error: %s",
			          (*it)->get_filename().c_str(), e.what());
			delete *it;
			it = m_grivet_scripts.m_grivets.erase(it);
		}
	}
}

// Forced inline: its arguments are the hook's, where they are at hand.
__attribute__((always_inline)) inline void
trovi_analyzer::charge_event_time(trovi_evt *evt, thread_analyzer_info *thread, uint64_t ts,
                                  const intake_event_type &entry)
{
	// Nearly every event succeeded: the others take the long way. There the
	// error's kinds are counted before the time, which they do not touch;
	// here every call comes last and none needs a frame.
	if(evt->m_errorcode != 0)
	{
		charge_event_time_fully(evt, thread, ts);
		return;
	}
	charge_tabled_time(evt, thread, ts, entry);
}

[[gnu::noinline]] void
trovi_analyzer::charge_event_time_fully(trovi_evt *evt, thread_analyzer_info *thread, uint64_t ts)
{
	const uint16_t type = evt->get_type();
	if(evt->m_errorcode != 0)
	{
		count_syscall_error(evt, thread);
	}
	if(type < ZEK_EVENT_MAX &&
	   (m_intake_types[type].m_flags & intake_event_type::c_computed) == 0)
	{
		charge_tabled_time(evt, thread, ts, m_intake_types[type]);
		return;
	}
	// A generic system call past the table leaves the category as it is:
	// uncategorised, not what the stack held.
	trovi_evt::category category{0, 0};
	evt->get_category(&category);
	const bool uses_fd = evt->m_info != nullptr && (evt->m_info->flags & ZEK_EF_USES_FD) != 0;
	charge_time(evt, thread, ts,
	            ((type & 1) != 0 ? intake_event_type::c_exit : 0) |
	                (uses_fd ? intake_event_type::c_uses_fd : 0),
	            category.m_category, intake_event_types::code_of(thread->m_metrics, category));
}

// Forced inline: in the frameless path. The category and slot are the
// table's; an I/O call's slot is by its descriptor's kind.
__attribute__((always_inline)) inline void
trovi_analyzer::charge_tabled_time(trovi_evt *evt, thread_analyzer_info *thread, uint64_t ts,
                                   const intake_event_type &entry)
{
	uint32_t code = entry.m_code;
	if((entry.m_flags & intake_event_type::c_io) != 0)
	{
		// An event's information is its type's entry of the event table, which
		// the table was built from: get_category's own tests, of a generic type
		// and of an I/O category, are known.
		if(evt->get_type() <= 1 || (evt->m_info->category & ZEK_EC_IO_BASE) == 0)
		{
			__builtin_unreachable();
		}
		trovi_evt::category event_category;
		evt->get_category(&event_category);
		code = m_intake_types.io_code(entry, event_category.m_subcategory);
	}
	charge_time(evt, thread, ts, entry.m_flags, entry.m_category, code);
}

// Forced inline: in the frameless path.
__attribute__((always_inline)) inline void
trovi_analyzer::charge_time(trovi_evt *evt, thread_analyzer_info *thread, uint64_t ts,
                            uint8_t flags, uint32_t category, uint32_t code)
{
	// Since the thread's last event, or the interval's start for a thread
	// whose time the flush accounted; none for a time before it.
	uint64_t since = thread->m_lastevent_ts;
	if((thread->m_analysis_flags & thread_analyzer_info::TAF_TIME_ACCOUNTED) != 0)
	{
		thread->m_analysis_flags &= ~thread_analyzer_info::TAF_TIME_ACCOUNTED;
		since = m_prev_flush_time_ns;
	}
	const uint64_t delta = std::max(ts, since) - since;

	if((flags & intake_event_type::c_exit) == 0)
	{
		// An enter ends the processing since the thread's last exit: uncounted
		// processing time (category 12), whatever the event.
		thread->m_lastevent_category = category;
		prefetch_syscall_time(thread->m_metrics, code);
		thread->m_metrics.m_processing.add(0, delta);
		return;
	}
	if(!thread->is_lastevent_data_valid())
	{
		category = ZEK_EC_UNKNOWN;
		code = m_intake_types.unknown_code();
	}
	thread->m_lastevent_category = 12;
	// A wait left for the thread's descriptor call is rare: taking its share
	// out of the call's time goes out of line, with the charge after it.
	if((flags & intake_event_type::c_uses_fd) != 0 &&
	   (static_cast<uint64_t>(thread->m_last_wait_duration_ns) |
	    thread->m_last_wait_end_time_ns) != 0)
	{
		charge_waited_exit(evt, thread, category, code, delta);
		return;
	}
	charge_syscall_code(thread->m_metrics, code, delta, evt->get_iosize(), true);
}

[[gnu::noinline]] void trovi_analyzer::charge_waited_exit(trovi_evt *evt,
                                                          thread_analyzer_info *thread,
                                                          uint32_t category, uint32_t code,
                                                          uint64_t delta)
{
	// The descriptor's kind as the charge's slot took it.
	trovi_evt::category waited{0, 0};
	evt->get_category(&waited);
	waited.m_category = category;
	add_wait_time(thread, &waited, m_prev_flush_time_ns);
	charge_syscall_code(thread->m_metrics, code, delta, evt->get_iosize(), true);
}

void trovi_analyzer::count_syscall_error(trovi_evt *evt, thread_analyzer_info *thread)
{
	if(!evt->is_syscall_error())
	{
		return;
	}
	// The kinds once: each is a call, and up to three counter sets take them.
	const bool open_error = evt->is_file_open_error();
	const bool file_error = !open_error && evt->is_file_error();
	const bool network_error = evt->is_network_error();
	if(evt->m_fdinfo != nullptr && network_error && evt->m_fdinfo->m_type == MORV_FD_IPV4 &&
	   m_connections != nullptr)
	{
		trovi_connection *connection =
		    get_connection(evt->m_fdinfo->m_sockinfo.m_ipv4info, evt->get_ts());
		if(connection != nullptr)
		{
			++connection->m_metrics.m_error_count;
		}
	}

	trovi_error_counters *container_errors =
	    thread->m_container_id.empty()
	        ? nullptr
	        : &m_containers[thread->m_container_id].m_metrics.m_syscall_errors;
	for(trovi_error_counters *counters :
	    {&m_host_metrics.m_syscall_errors, &thread->m_syscall_errors, container_errors})
	{
		if(counters == nullptr)
		{
			continue;
		}
		++counters->m_count;
		if(open_error)
		{
			++counters->m_count_file_open;
			++counters->m_count_file;
		}
		else if(file_error)
		{
			++counters->m_count_file;
		}
		else if(network_error)
		{
			++counters->m_count_net;
		}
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
