#pragma once

#include <cstdint>

/**
 * A periodic task's clock in nanoseconds of the caller's time base. Due when
 * more than the interval has passed since the last run; the last run starts
 * at 0, so every timer is due at its first check.
 */
struct interval_timer
{
	uint64_t m_last_run_ns = 0;
	uint64_t m_interval_ns = 0;
	// Always 0: kept so that the due test reads as everywhere else.
	uint64_t m_allowance_ns = 0;

	/** Unsigned arithmetic: a clock that went back makes the timer due. */
	bool due(uint64_t now) const
	{
		return now + m_allowance_ns - m_last_run_ns > m_interval_ns;
	}
	void ran(uint64_t now) { m_last_run_ns = now; }
};
