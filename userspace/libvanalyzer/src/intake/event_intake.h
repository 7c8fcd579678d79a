// The analyzer's intake: what each event of the capture takes once the core
// has counted its system call. It owns the table by event type, the cached
// conditions that send an event the straight way to its time charge (or
// the long way through the core's steps), and the charge itself: the time
// since the thread's previous event, into the counter of the event's
// category, and a failed call's error by its kinds. Held by value by the
// analyzer core, whose hook reads the table and the conditions and inlines
// the straight charge. The conditions are written by update_intake_steps
// alone; every writer of what they summarise (the ratio, the baseliner, the
// scripts' switch, the flush boundary, the state, its subscription and the
// security feature, whose switch it hears itself) calls it. Everything else
// it reads through the links below. Capture thread only.
#pragma once

#include "counters/syscall_time.h"
#include "event/trovi_evt.h"
#include "intake/intake_event_types.h"
#include "records/analyzer_thread.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class analyzer_connection_table;
class analyzer_container_state;
class infrastructure_state;
class trovi_baseliner;
class trovi_host_metrics;

/** The analyzer core's members the intake reads, by reference. */
struct event_intake_links
{
	/** The interval's start: a thread whose time the flush accounted is charged from there. */
	const uint64_t &m_prev_flush_time_ns;
	const uint64_t &m_next_flush_time_ns;
	/** The sampling ratio in force. */
	const uint64_t &m_sampling_ratio;
	const std::unique_ptr<trovi_baseliner> &m_baseliner;
	/** The grivets' switch: while set every event runs through them. */
	const bool &m_run_grivets;
	const std::shared_ptr<infrastructure_state> &m_infrastructure_state;
	/** Where a failed call's error is counted besides its thread: the host, its container. */
	trovi_host_metrics &m_host_metrics;
	std::unordered_map<std::string, analyzer_container_state> &m_containers;
	/** The connection of a failed network call (null before the capture start). */
	const std::unique_ptr<analyzer_connection_table> &m_connections;
	/** Whether the core's parsers take a type's events first: such a type is never straight. */
	bool (*m_parsed_first)(uint16_t type);
};

class event_intake
{
public:
	/** Builds the table and listens to the security feature's switch. */
	explicit event_intake(const event_intake_links &links);
	~event_intake();
	event_intake(const event_intake &) = delete;
	event_intake &operator=(const event_intake &) = delete;

	/**
	 * Sets m_intake_steps_due, m_straight_before_ns and m_refreshed_state;
	 * every writer of their conditions calls it.
	 */
	void update_intake_steps();

	const intake_event_types &intake_types() const { return m_intake_types; }
	bool intake_steps_due() const { return m_intake_steps_due; }
	uint64_t straight_before_ns() const { return m_straight_before_ns; }
	infrastructure_state *refreshed_state() const { return m_refreshed_state; }

	/**
	 * Charges the time since the thread's previous event to the event's
	 * category; prev_flush_time_ns is the core's, read only if needed.
	 */
	void charge_event_time(trovi_evt *evt, thread_analyzer_info *thread, uint64_t ts,
	                       const intake_event_type &entry, const uint64_t &prev_flush_time_ns);
	/** The same for any event: a failed one's error counted, then its time. */
	void charge_event_time_fully(trovi_evt *evt, thread_analyzer_info *thread, uint64_t ts);

private:
	/** Counts the event's error by its kinds, unless the error code is no failure. */
	void count_syscall_error(trovi_evt *evt, thread_analyzer_info *thread);
	/** The charge of a type whose category and slot are the table's. */
	void charge_tabled_time(trovi_evt *evt, thread_analyzer_info *thread, uint64_t ts,
	                        const intake_event_type &entry, const uint64_t &prev_flush_time_ns);
	void charge_time(trovi_evt *evt, thread_analyzer_info *thread, uint64_t ts, uint8_t flags,
	                 uint32_t category, uint32_t code, const uint64_t &prev_flush_time_ns);
	/**
	 * An exit's time, after the wait its descriptor call left is taken out of
	 * it. Static, with the links first: a member's call would keep the
	 * intake's address in a register of its own, and cost the hook a frame.
	 */
	static void charge_waited_exit(const event_intake_links &links, trovi_evt *evt,
	                               thread_analyzer_info *thread, uint32_t category,
	                               uint32_t code, uint64_t delta);

	/** The ratio is not 1 or the baseliner runs: each event takes every step. */
	bool m_intake_steps_due = false;
	/**
	 * The time from which the intake's steps are due: the flush boundary, or
	 * 0 while steps are due or scripts run.
	 */
	uint64_t m_straight_before_ns = 0;
	/** The state while something has it refreshed with every event, else null. */
	infrastructure_state *m_refreshed_state = nullptr;
	/** The security feature's listener, whose switch decides the state's refresh. */
	uint64_t m_security_listener = 0;
	/** What the intake looks up of each event type. */
	intake_event_types m_intake_types;
	event_intake_links m_links;
};

// Forced inline: its arguments are the core's hook's, where they are at hand.
__attribute__((always_inline)) inline void
event_intake::charge_event_time(trovi_evt *evt, thread_analyzer_info *thread, uint64_t ts,
                                const intake_event_type &entry, const uint64_t &prev_flush_time_ns)
{
	// Nearly every event succeeded: the others take the long way. There the
	// error's kinds are counted before the time, which they do not touch;
	// here every call comes last and none needs a frame.
	if(evt->m_errorcode != 0)
	{
		charge_event_time_fully(evt, thread, ts);
		return;
	}
	charge_tabled_time(evt, thread, ts, entry, prev_flush_time_ns);
}

// Forced inline: in the frameless path. The category and slot are the
// table's; an I/O call's slot is by its descriptor's kind.
__attribute__((always_inline)) inline void
event_intake::charge_tabled_time(trovi_evt *evt, thread_analyzer_info *thread, uint64_t ts,
                                 const intake_event_type &entry, const uint64_t &prev_flush_time_ns)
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
	charge_time(evt, thread, ts, entry.m_flags, entry.m_category, code, prev_flush_time_ns);
}

// Forced inline: in the frameless path.
__attribute__((always_inline)) inline void
event_intake::charge_time(trovi_evt *evt, thread_analyzer_info *thread, uint64_t ts, uint8_t flags,
                          uint32_t category, uint32_t code, const uint64_t &prev_flush_time_ns)
{
	// Since the thread's last event, or the interval's start for a thread
	// whose time the flush accounted; none for a time before it.
	uint64_t since = thread->m_lastevent_ts;
	if((thread->m_analysis_flags & thread_analyzer_info::TAF_TIME_ACCOUNTED) != 0)
	{
		thread->m_analysis_flags &= ~thread_analyzer_info::TAF_TIME_ACCOUNTED;
		since = prev_flush_time_ns;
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
		charge_waited_exit(m_links, evt, thread, category, code, delta);
		return;
	}
	charge_syscall_code(thread->m_metrics, code, delta, evt->get_iosize(), true);
}
