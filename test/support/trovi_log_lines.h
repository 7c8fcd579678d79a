// Collects what the trovi library logs through g_logger and the user events
// it hands to user_event_logger, for the life of the object: lines without
// time stamps at every severity, events in the order they were logged. The
// logger and the callback are process-wide, so one instance at a time.
#pragma once

#include "logger/trovi_logger.h"
#include "user_event/user_event.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class trovi_log_lines
{
public:
	struct line
	{
		std::string text;
		trovi_logger::severity sev;
	};

	struct event
	{
		uint64_t time;
		std::string name;
		std::string description;
		std::string scope;
		std::unordered_map<std::string, std::string> tags;
		uint32_t severity;
		user_event_logger::severity logged_sev;
	};

	trovi_log_lines() : m_events(std::make_shared<recorder>())
	{
		lines().clear();
		m_saved_sev = g_logger.get_severity();
		g_logger.disable_timestamps();
		g_logger.set_severity(trovi_logger::SEV_TRACE);
		g_logger.add_callback_log(&record);
		user_event_logger::register_callback(m_events);
	}
	~trovi_log_lines()
	{
		user_event_logger::register_callback(nullptr);
		g_logger.remove_callback_log();
		g_logger.set_severity(m_saved_sev);
		lines().clear();
	}
	trovi_log_lines(const trovi_log_lines &) = delete;
	trovi_log_lines &operator=(const trovi_log_lines &) = delete;

	const std::vector<line> &all() const { return lines(); }
	const std::vector<event> &events() const { return m_events->m_events; }
	void clear()
	{
		lines().clear();
		m_events->m_events.clear();
	}

	/** Lines that contain text. */
	size_t count(const std::string &text) const
	{
		size_t n = 0;
		for(const line &l : lines())
		{
			n += l.text.find(text) != std::string::npos ? 1 : 0;
		}
		return n;
	}
	bool contains(const std::string &text) const { return count(text) != 0; }
	/** Severity of the first line that contains text; 0 when none does. */
	int severity_of(const std::string &text) const
	{
		for(const line &l : lines())
		{
			if(l.text.find(text) != std::string::npos)
			{
				return l.sev;
			}
		}
		return 0;
	}
	/** Lines at sev or more severe (a lower number). */
	size_t count_at_most(trovi_logger::severity sev) const
	{
		size_t n = 0;
		for(const line &l : lines())
		{
			n += l.sev <= sev ? 1 : 0;
		}
		return n;
	}

private:
	class recorder : public user_event_logger::callback
	{
	public:
		void log(const trovi_user_event &e, user_event_logger::severity sev) override
		{
			m_events.push_back({e.epoch_time(), e.name(), e.description(), e.scope(),
			                    e.tags(), e.severity(), sev});
		}
		std::vector<event> m_events;
	};

	static std::vector<line> &lines()
	{
		static std::vector<line> s_lines;
		return s_lines;
	}
	static void record(std::string &&text, trovi_logger::severity sev)
	{
		lines().push_back({std::move(text), sev});
	}

	trovi_logger::severity m_saved_sev;
	std::shared_ptr<recorder> m_events;
};
