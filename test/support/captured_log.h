#pragma once

#include "capture_channel.h"
#include "logging/common_logger.h"

#include <string>

/**
 * Collects the lines written through the process-wide logger, so a test can
 * check what a component logged. The first instance installs a logger that
 * passes every priority to an in-memory channel (sinks resolve their
 * priorities once, so it stays installed); each instance starts empty.
 */
class captured_log
{
public:
	captured_log()
	{
		if(!g_log)
		{
			Poco::Logger &logger = capture_logger("captured_log", channel());
			g_log.reset(new common_logger(&logger, nullptr, Poco::Message::PRIO_TRACE,
			                              Poco::Message::PRIO_TRACE, {}, {}));
		}
		clear();
	}

	void clear() { channel()->clear(); }

	/** Whether some line captured since construction or clear contains text. */
	bool contains(const std::string &text) const { return channel()->contains(text); }
	size_t count(const std::string &text) const { return channel()->count(text); }

	/** The priority of the first line that contains text; -1 when none does. */
	int priority_of(const std::string &text) const { return channel()->priority_of(text); }

private:
	static Poco::AutoPtr<capture_channel> &channel()
	{
		static Poco::AutoPtr<capture_channel> s_channel;
		return s_channel;
	}
};
