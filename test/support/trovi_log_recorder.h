// Collects what the trovi library logs through g_logger for the life of the
// object, with each line's severity (every severity, no time stamps);
// g_logger's severity comes back at the end. Lines may come from any thread.
#pragma once

#include "logger/trovi_logger.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class trovi_log_recorder
{
public:
	using line = std::pair<std::string, trovi_logger::severity>;

	trovi_log_recorder() : m_saved(g_logger.get_severity())
	{
		clear();
		g_logger.disable_timestamps();
		g_logger.add_callback_log(record);
		g_logger.set_severity(trovi_logger::SEV_TRACE);
	}
	~trovi_log_recorder()
	{
		g_logger.remove_callback_log();
		g_logger.set_severity(m_saved);
	}
	trovi_log_recorder(const trovi_log_recorder &) = delete;
	trovi_log_recorder &operator=(const trovi_log_recorder &) = delete;

	std::vector<line> lines() const
	{
		std::lock_guard<std::mutex> lock(mutex());
		return storage();
	}
	void clear()
	{
		std::lock_guard<std::mutex> lock(mutex());
		storage().clear();
	}
	// Lines that contain text.
	size_t count(const std::string &text) const
	{
		size_t n = 0;
		for(const line &l : lines())
		{
			n += l.first.find(text) != std::string::npos ? 1 : 0;
		}
		return n;
	}
	// Lines that begin with text (not those that quote it, such as user events).
	size_t count_starting(const std::string &text) const
	{
		size_t n = 0;
		for(const line &l : lines())
		{
			n += l.first.compare(0, text.size(), text) == 0 ? 1 : 0;
		}
		return n;
	}

private:
	static void record(std::string &&text, trovi_logger::severity sev)
	{
		std::lock_guard<std::mutex> lock(mutex());
		storage().emplace_back(std::move(text), sev);
	}
	static std::mutex &mutex()
	{
		static std::mutex s_mutex;
		return s_mutex;
	}
	static std::vector<line> &storage()
	{
		static std::vector<line> s_lines;
		return s_lines;
	}

	trovi_logger::severity m_saved;
};
