// The pacing of the flush's span logging: a flush slower than the timeout
// opens a window ("flush_tracers" duration) in which every flush span is
// logged, and another window may open only after the cool-down. Owned by
// the analyzer core, which asks the timeout of each flush and rearms after
// a slow one (or when asked to); the settings are read by the agent's
// analyzer only (the capture-less one keeps zeros). Capture thread only.
#pragma once

#include <cstdint>

class flush_log_pacing
{
public:
	/** Reads the "flush_tracers" settings. */
	void load_settings();
	/** The flush span's logging timeout at now: 0 inside a window, else the timeout or none. */
	uint64_t span_timeout(uint64_t now) const;
	/** Opens a window at now, unless the last one's cool-down still runs. */
	void rearm_tracer_logging(uint64_t now);

	uint64_t m_flush_log_time_end = 0;
	uint64_t m_flush_log_time_restart = 0;
	uint64_t m_flush_tracer_timeout_ns = 0;
	uint64_t m_flush_tracer_duration_ns = 0;
	uint64_t m_flush_tracer_cooldown_ns = 0;
};
