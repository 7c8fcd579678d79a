// The flush's span-logging windows.
#include "timing/flush_log_pacing.h"

#include "config/type_config.h"
#include "tracing/tracer_emitter.h"

namespace
{
type_config<uint64_t> c_flush_tracers_timeout_ms(1000, "", "flush_tracers", "timeout_ms", "");
type_config<uint64_t> c_flush_tracers_duration_ms(10000, "", "flush_tracers", "duration_ms", "");
type_config<uint64_t> c_flush_tracers_cooldown_ms(600000, "", "flush_tracers", "cooldown_ms", "");
} // namespace

void flush_log_pacing::load_settings()
{
	m_flush_tracer_timeout_ns = c_flush_tracers_timeout_ms.get_value() * 1000000;
	m_flush_tracer_duration_ns = c_flush_tracers_duration_ms.get_value() * 1000000;
	m_flush_tracer_cooldown_ns = c_flush_tracers_cooldown_ms.get_value() * 1000000;
}

uint64_t flush_log_pacing::span_timeout(uint64_t now) const
{
	return now < m_flush_log_time_end        ? 0
	       : now >= m_flush_log_time_restart ? m_flush_tracer_timeout_ns
	                                         : tracer_emitter::NO_TIMEOUT;
}

void flush_log_pacing::rearm_tracer_logging(uint64_t now)
{
	if(now > m_flush_log_time_restart)
	{
		m_flush_log_time_end = now + m_flush_tracer_duration_ns;
		m_flush_log_time_restart = now + m_flush_tracer_cooldown_ns;
	}
}
