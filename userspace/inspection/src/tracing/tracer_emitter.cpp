#include "tracing/tracer_emitter.h"

#include "logger/trovi_logger.h"
#include "tracing/tracer_writer.h"
#include "utils/trovi_utils.h"

#include <algorithm>

bool tracer_emitter::m_enabled = false;

tracer_emitter::tracer_emitter(std::string tag, uint64_t timeout_ns)
    : m_tag(std::move(tag)), m_start_ns(trovi_utils::get_current_time_ns()),
      m_timeout_ns(timeout_ns), m_exit_written(false)
{
	start();
}

tracer_emitter::tracer_emitter(std::string tag, const tracer_emitter &parent, uint64_t timeout_ns)
    : m_tag(parent.m_tag + "." + tag), m_start_ns(trovi_utils::get_current_time_ns()),
      m_timeout_ns(std::min(timeout_ns, parent.m_timeout_ns)), m_exit_written(false)
{
	start();
}

tracer_emitter::~tracer_emitter()
{
	if(!m_exit_written)
	{
		stop();
	}
}

void tracer_emitter::start()
{
	write_tracer(true);
}

uint64_t tracer_emitter::stop()
{
	if(!m_exit_written)
	{
		write_tracer(false);
	}
	return elapsed_time();
}

void tracer_emitter::write_tracer(bool enter)
{
	if(!m_enabled)
	{
		return;
	}
	tracer_writer::get().write((enter ? ">:t:" : "<:t:") + m_tag + "::");
	if(!enter)
	{
		m_exit_written = true;
	}
}

uint64_t tracer_emitter::elapsed_time() const
{
	const uint64_t now = trovi_utils::get_current_time_ns();
	// A clock that stepped back gives no span, not an enormous one.
	const uint64_t elapsed = now > m_start_ns ? now - m_start_ns : 0;
	if(elapsed > m_timeout_ns)
	{
		g_logger.format(trovi_logger::SEV_INFO, "Tracer %s elapsed time %llu ns",
		                m_tag.c_str(), static_cast<unsigned long long>(elapsed));
	}
	return elapsed;
}
