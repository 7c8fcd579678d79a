// What the trovi library reports while the object lives: the lines it logs
// through g_logger (kept by trovi_log_recorder) and the user events it hands
// to user_event_logger, in the order they were logged. The logger and the
// user-event consumer are process-wide, so one instance at a time.
#pragma once

#include "trovi_log_recorder.h"
#include "user_event/user_event.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class trovi_log_lines
{
public:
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
		user_event_logger::register_callback(m_events);
	}
	~trovi_log_lines() { user_event_logger::register_callback(nullptr); }
	trovi_log_lines(const trovi_log_lines &) = delete;
	trovi_log_lines &operator=(const trovi_log_lines &) = delete;

	std::vector<trovi_log_recorder::line> all() const { return m_lines.lines(); }
	const std::vector<event> &events() const { return m_events->m_events; }
	void clear()
	{
		m_lines.clear();
		m_events->m_events.clear();
	}

	/** Lines that contain text. */
	size_t count(const std::string &text) const { return m_lines.count(text); }
	bool contains(const std::string &text) const { return count(text) != 0; }
	/** Severity of the first line that contains text; 0 when none does. */
	int severity_of(const std::string &text) const
	{
		for(const trovi_log_recorder::line &l : m_lines.lines())
		{
			if(l.first.find(text) != std::string::npos)
			{
				return l.second;
			}
		}
		return 0;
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

	trovi_log_recorder m_lines;
	std::shared_ptr<recorder> m_events;
};
