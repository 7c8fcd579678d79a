#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

/** A Poco channel that keeps every message it receives, for tests of log output. */
class capture_channel : public Poco::Channel
{
public:
	struct line
	{
		std::string text;
		Poco::Message::Priority priority;
		long tid;
	};

	void log(const Poco::Message &msg) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_lines.push_back({msg.getText(), msg.getPriority(), msg.getTid()});
	}

	std::vector<line> lines() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_lines;
	}
	std::vector<std::string> texts() const
	{
		std::vector<std::string> result;
		for(const line &l : lines())
		{
			result.push_back(l.text);
		}
		return result;
	}
	void clear()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_lines.clear();
	}

	/** Number of lines that contain text. */
	size_t count(const std::string &text) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return static_cast<size_t>(std::count_if(
		    m_lines.begin(), m_lines.end(),
		    [&text](const line &l) { return l.text.find(text) != std::string::npos; }));
	}
	bool contains(const std::string &text) const { return count(text) > 0; }

	/** The priority of the first line that contains text; -1 when none does. */
	int priority_of(const std::string &text) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		for(const line &l : m_lines)
		{
			if(l.text.find(text) != std::string::npos)
			{
				return l.priority;
			}
		}
		return -1;
	}

	/** Every line, each ended by a newline: for failure messages. */
	std::string joined() const
	{
		std::string out;
		for(const line &l : lines())
		{
			out += l.text + "\n";
		}
		return out;
	}

private:
	mutable std::mutex m_mutex;
	std::vector<line> m_lines;
};

/** A Poco logger of its own name that lets every priority through to a capture channel. */
inline Poco::Logger &capture_logger(const std::string &name,
                                    Poco::AutoPtr<capture_channel> &channel)
{
	channel = new capture_channel();
	Poco::Logger &logger = Poco::Logger::get(name);
	logger.setChannel(channel);
	logger.setLevel(Poco::Message::PRIO_TRACE);
	return logger;
}
