/*
 * Formats printf-style lines for one source file and passes them on. With g_log installed, a line
 * is tested against thresholds that the sink looks up once and keeps; without it, the line is
 * formatted at once and saved in the early cache. Formatting measures the whole line first and
 * repeats with a larger buffer if needed.
 */
#include "logging/log_sink.h"

#include "logging/common_logger.h"
#include "logging/common_logger_cache.h"

#include <Poco/Path.h>

#include <cstdio>

namespace
{
const size_t INITIAL_BUFFER_SIZE = 256;
}

log_sink::log_sink(const std::string &file, const std::string &component) : m_component(component)
{
	// A file "src/disk.cpp" gives the tag "disk", or "io:disk" with the component "io"; overrides
	// are looked up by this tag.
	const std::string base = Poco::Path(file).getBaseName();
	m_tag = component.empty() ? base : component + ":" + base;
}

void log_sink::resolve_priorities() const
{
	// -1 marks a threshold not yet looked up. Callers must have checked g_log, which is
	// dereferenced here.
	if(m_file_priority.load(std::memory_order_relaxed) == -1)
	{
		m_file_priority.store(g_log->get_component_priority(m_component, m_tag, LOG_FILE),
		                      std::memory_order_relaxed);
	}
	if(m_console_priority.load(std::memory_order_relaxed) == -1)
	{
		m_console_priority.store(
		    g_log->get_component_priority(m_component, m_tag, LOG_CONSOLE),
		    std::memory_order_relaxed);
	}
}

bool log_sink::is_enabled(Poco::Message::Priority p) const
{
	if(!g_log)
	{
		// Answering true lets early lines reach the cache, where filtering waits until replay.
		return true;
	}
	resolve_priorities();
	return g_log->is_enabled(p, m_file_priority.load(std::memory_order_relaxed),
	                         m_console_priority.load(std::memory_order_relaxed));
}

void log_sink::write(Poco::Message::Priority p, int line, const char *fmt, va_list &args) const
{
	if(!g_log)
	{
		common_logger_cache::save(m_component, m_tag, build(line, fmt, args), p);
		return;
	}
	resolve_priorities();
	const int file_priority = m_file_priority.load(std::memory_order_relaxed);
	const int console_priority = m_console_priority.load(std::memory_order_relaxed);
	// Tested again here because callers may log without asking is_enabled first.
	if(!g_log->is_enabled(p, file_priority, console_priority))
	{
		return;
	}
	g_log->log_check_component_priority(build(line, fmt, args), p, file_priority,
	                                    console_priority);
}

void log_sink::log(Poco::Message::Priority p, int line, const char *fmt, ...) const
{
	va_list args;
	va_start(args, fmt);
	write(p, line, fmt, args);
	va_end(args);
}

void log_sink::log(Poco::Message::Priority p, int line, const std::string &text) const
{
	// Passing the text as an argument, not as the format, keeps its percent signs from being
	// interpreted.
	log(p, line, "%s", text.c_str());
}

std::string log_sink::build(const char *fmt, ...) const
{
	va_list args;
	va_start(args, fmt);
	std::string text = build(0, fmt, args);
	va_end(args);
	return text;
}

std::string log_sink::build(int line, const char *fmt, va_list &args) const
{
	std::vector<char> buffer(INITIAL_BUFFER_SIZE, '\0');
	const size_t needed = generate_log(buffer, line, fmt, args);
	// The count includes the terminating NUL, so 256 still fits, while 300 reallocates to 300 and
	// formats again.
	if(needed > buffer.size())
	{
		buffer.assign(needed, '\0');
		generate_log(buffer, line, fmt, args);
	}
	return std::string(buffer.data());
}

size_t log_sink::generate_log(std::vector<char> &buffer, int line, const char *fmt,
                              va_list &args) const
{
	size_t prefix = 0;
	if(line != 0)
	{
		const int n =
		    snprintf(buffer.data(), buffer.size(), "%s:%d: ", m_tag.c_str(), line);
		// snprintf returns the full prefix length even when it truncated, so prefix can reach or
		// exceed the buffer size; the text is then only measured.
		prefix = n > 0 ? static_cast<size_t>(n) : 0;
	}
	va_list copy;
	// Formatting consumes a va_list, so each pass works on a copy and leaves args usable for the
	// second pass.
	va_copy(copy, args);
	int text_length;
	if(prefix < buffer.size())
	{
		text_length = vsnprintf(buffer.data() + prefix, buffer.size() - prefix, fmt, copy);
	}
	else
	{
		text_length = vsnprintf(nullptr, 0, fmt, copy);
	}
	va_end(copy);
	// A prefix of 5 and a text of 10 need 16 bytes.
	return prefix + 1 + (text_length > 0 ? static_cast<size_t>(text_length) : 0);
}
