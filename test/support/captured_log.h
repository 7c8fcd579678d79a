#pragma once

#include "logging/common_logger.h"

#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

/**
 * Collects the lines written through the process-wide logger, so a test can
 * check what a component logged. The first instance installs a logger that
 * passes every priority to an in-memory channel (sinks resolve their
 * priorities once, so it stays installed); each instance starts empty.
 */
class captured_log
{
public:
	struct line
	{
		Poco::Message::Priority priority;
		std::string text;
	};

	captured_log()
	{
		if(!g_log)
		{
			Poco::Logger &logger = Poco::Logger::create("captured_log", new channel(),
			                                            Poco::Message::PRIO_TRACE);
			g_log.reset(new common_logger(&logger, nullptr, Poco::Message::PRIO_TRACE,
			                              Poco::Message::PRIO_TRACE, {}, {}));
		}
		clear();
	}

	void clear()
	{
		std::lock_guard<std::mutex> lock(mutex());
		lines().clear();
	}

	/** Whether some line captured since construction or clear contains text. */
	bool contains(const std::string &text) const { return count(text) > 0; }

	size_t count(const std::string &text) const
	{
		std::lock_guard<std::mutex> lock(mutex());
		return std::count_if(lines().begin(), lines().end(),
		                     [&text](const line &l)
		                     { return l.text.find(text) != std::string::npos; });
	}

	/** The priority of the first line that contains text; -1 when none does. */
	int priority_of(const std::string &text) const
	{
		std::lock_guard<std::mutex> lock(mutex());
		for(const auto &l : lines())
		{
			if(l.text.find(text) != std::string::npos)
			{
				return l.priority;
			}
		}
		return -1;
	}

	std::vector<line> all() const
	{
		std::lock_guard<std::mutex> lock(mutex());
		return lines();
	}

private:
	class channel : public Poco::Channel
	{
	public:
		void log(const Poco::Message &message) override
		{
			std::lock_guard<std::mutex> lock(mutex());
			lines().push_back({message.getPriority(), message.getText()});
		}
	};

	static std::mutex &mutex()
	{
		static std::mutex s_mutex;
		return s_mutex;
	}
	static std::vector<line> &lines()
	{
		static std::vector<line> s_lines;
		return s_lines;
	}
};
