#pragma once
// Installs a process logger that keeps every line in memory for the test's
// lifetime, so tests can check what the code under test logged.

#include "capture_channel.h"
#include "logging/common_logger.h"

#include <memory>
#include <string>
#include <vector>

namespace tvx_test
{

class log_capture
{
public:
	explicit log_capture(Poco::Message::Priority priority = Poco::Message::PRIO_TRACE)
	{
		Poco::Logger &logger = capture_logger("tvx_test_capture", m_channel);
		g_log = std::make_unique<common_logger>(
		    &logger, nullptr, priority, Poco::Message::PRIO_FATAL,
		    std::vector<std::string>(), std::vector<std::string>());
	}

	~log_capture() { g_log.reset(); }

	log_capture(const log_capture &) = delete;
	log_capture &operator=(const log_capture &) = delete;

	std::vector<std::string> lines() const { return m_channel->texts(); }
	void clear() { m_channel->clear(); }
	size_t count(const std::string &text) const { return m_channel->count(text); }
	bool contains(const std::string &text) const { return m_channel->contains(text); }
	/** The priority of the first line holding text; -1 when none does. */
	int priority_of(const std::string &text) const { return m_channel->priority_of(text); }
	std::string joined() const { return m_channel->joined(); }
	/**
	 * The first line that holds a control byte (or DEL) or is longer than
	 * max_bytes, as a peer's raw text would; empty when every line is safe.
	 */
	std::string unsafe_line(size_t max_bytes) const
	{
		for(const std::string &line : lines())
		{
			if(line.size() > max_bytes)
			{
				return line;
			}
			for(const char c : line)
			{
				if(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
				{
					return line;
				}
			}
		}
		return "";
	}

private:
	Poco::AutoPtr<capture_channel> m_channel;
};

// Stops every line for a scope, whatever priorities the sinks resolved
// earlier in the process (they keep those): a logger with no destinations
// replaces the process logger, which comes back at the end of the scope.
class log_silence
{
public:
	log_silence() : m_previous(std::move(g_log))
	{
		g_log = std::make_unique<common_logger>(nullptr, nullptr);
	}

	~log_silence() { g_log = std::move(m_previous); }

	log_silence(const log_silence &) = delete;
	log_silence &operator=(const log_silence &) = delete;

private:
	std::unique_ptr<common_logger> m_previous;
};

} // namespace tvx_test
