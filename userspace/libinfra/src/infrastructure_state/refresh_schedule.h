#pragma once

#include "infrastructure_store/interval_timer.h"

#include <atomic>
#include <cstdint>

/**
 * When the infrastructure state's refresh next has work, for its owner's
 * test on every event: at a time in the idle window, while no host metadata
 * waits, the refresh would do nothing but take the time as the state's
 * "now". The refresh sets the window as it ends; what changes a timer or the
 * stream outside the refresh closes it, so that the next event refreshes.
 * The analyzer's thread owns everything but the flag, which the host-events
 * receiver sets under its lock.
 */
struct refresh_schedule
{
	/** The time of the latest event refreshed, or let pass as idle (ns). */
	uint64_t m_now_ns = 0;
	/** The idle window, [from, from + span): empty until the first refresh. */
	uint64_t m_idle_from_ns = 0;
	uint64_t m_idle_span_ns = 0;
	/** Set with each append to the host events, cleared once they are applied. */
	std::atomic<bool> m_host_events_queued{false};

	/** One subtraction: a time before the window wraps past its span. */
	bool idle(uint64_t ts) const
	{
		return ts - m_idle_from_ns < m_idle_span_ns &&
		       !m_host_events_queued.load(std::memory_order_relaxed);
	}
	void close() { m_idle_span_ns = 0; }
	/** Every time, before the timers narrow it. */
	void open()
	{
		m_idle_from_ns = 0;
		m_idle_span_ns = UINT64_MAX;
	}
	/** Keeps the times the timer is not due at: its last run to the interval past it. */
	void narrow(const interval_timer &timer)
	{
		if(timer.m_allowance_ns != 0)
		{
			close();
			return;
		}
		const uint64_t end = m_idle_from_ns + m_idle_span_ns;
		const uint64_t from =
		    timer.m_last_run_ns > m_idle_from_ns ? timer.m_last_run_ns : m_idle_from_ns;
		// The timer's own end, one past its last idle time, cut at the clock's end.
		const uint64_t room = UINT64_MAX - timer.m_last_run_ns;
		const uint64_t timer_end = room > timer.m_interval_ns
		                               ? timer.m_last_run_ns + timer.m_interval_ns + 1
		                               : UINT64_MAX;
		const uint64_t until = timer_end < end ? timer_end : end;
		m_idle_from_ns = from;
		m_idle_span_ns = until > from ? until - from : 0;
	}
};
