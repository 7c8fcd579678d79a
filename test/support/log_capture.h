#pragma once
// Installs a process logger that keeps every line in memory for the test's
// lifetime, so tests can check what the code under test logged.

#include "logging/common_logger.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace tvx_test
{

class memory_channel : public Poco::Channel
{
public:
	void log(const Poco::Message &msg) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_lines.push_back(msg.getText());
	}

	std::vector<std::string> lines() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_lines;
	}

	void clear()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_lines.clear();
	}

private:
	mutable std::mutex m_mutex;
	std::vector<std::string> m_lines;
};

class log_capture
{
public:
	explicit log_capture(Poco::Message::Priority priority = Poco::Message::PRIO_TRACE)
	    : m_channel(new memory_channel())
	{
		Poco::Logger &logger = Poco::Logger::get("tvx_test_capture");
		logger.setChannel(m_channel);
		logger.setLevel(Poco::Message::PRIO_TRACE);
		g_log = std::make_unique<common_logger>(
		    &logger, nullptr, priority, Poco::Message::PRIO_FATAL,
		    std::vector<std::string>(), std::vector<std::string>());
	}

	~log_capture() { g_log.reset(); }

	log_capture(const log_capture &) = delete;
	log_capture &operator=(const log_capture &) = delete;

	std::vector<std::string> lines() const { return m_channel->lines(); }
	void clear() { m_channel->clear(); }

	// Lines that contain the text.
	size_t count(const std::string &text) const
	{
		const auto all = lines();
		return static_cast<size_t>(std::count_if(
		    all.begin(), all.end(),
		    [&](const std::string &l) { return l.find(text) != std::string::npos; }));
	}

	bool contains(const std::string &text) const { return count(text) > 0; }

	std::string joined() const
	{
		std::string out;
		for(const auto &l : lines())
		{
			out += l + "\n";
		}
		return out;
	}

private:
	Poco::AutoPtr<memory_channel> m_channel;
};

} // namespace tvx_test
