#pragma once
// An inspector whose next() plays a script of return codes and event time
// stamps instead of reading a capture, and the pieces the event-source
// tests share around it: a recording user-event callback, a listener that
// runs an action at chosen events, and a recording sleep.

#include "event/trovi_evt.h"
#include "event_builder.h"
#include "event_source/event_listener.h"
#include "inspector/trovi.h"
#include "user_event/user_event.h"

#include "capture/morv_codes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class scripted_trovi : public trovi
{
public:
	struct step
	{
		int32_t rc;
		uint64_t ts; // of the event, for MORV_SUCCESS
	};

	explicit scripted_trovi(std::vector<step> steps) : m_steps(std::move(steps)) {}

	// MORV_EOF once the script is played.
	int32_t next(trovi_evt **evt) override
	{
		*evt = nullptr;
		if(m_played == m_steps.size())
		{
			return MORV_EOF;
		}
		const step &s = m_steps[m_played++];
		if(s.rc != MORV_SUCCESS)
		{
			m_last_error = "scripted failure at step " + std::to_string(m_played);
			return s.rc;
		}
		m_record = build_event(148, s.ts, 1, 0, 2u);
		m_event.bind(m_record.header(), 0, m_played);
		*evt = &m_event;
		return MORV_SUCCESS;
	}

	size_t m_played = 0;

private:
	std::vector<step> m_steps;
	built_event m_record;
};

// Calls the action registered for the n-th event it sees (1-based).
class action_listener : public event_listener
{
public:
	void process_event(trovi_evt *) override
	{
		auto action = m_actions.find(++m_seen);
		if(action != m_actions.end())
		{
			action->second();
		}
	}
	std::map<size_t, std::function<void()>> m_actions;
	size_t m_seen = 0;
};

// Keeps every user event for the life of the object.
class recorded_user_events
{
public:
	struct entry
	{
		uint64_t time;
		std::string name;
		std::string description;
		std::string scope;
		std::unordered_map<std::string, std::string> tags;
		uint32_t event_severity;
		user_event_logger::severity logged_severity;
	};

	recorded_user_events() : m_callback(std::make_shared<recorder>())
	{
		user_event_logger::register_callback(m_callback);
	}
	~recorded_user_events() { user_event_logger::register_callback(nullptr); }
	recorded_user_events(const recorded_user_events &) = delete;
	recorded_user_events &operator=(const recorded_user_events &) = delete;

	const std::vector<entry> &events() const { return m_callback->m_events; }

private:
	struct recorder : user_event_logger::callback
	{
		void log(const trovi_user_event &e, user_event_logger::severity sev) override
		{
			m_events.push_back({e.epoch_time(), e.name(), e.description(), e.scope(),
			                    e.tags(), e.severity(), sev});
		}
		std::vector<entry> m_events;
	};
	std::shared_ptr<recorder> m_callback;
};

// The sleeps of the agent platform, by length, while a test runs.
inline std::vector<uint64_t> &recorded_sleeps()
{
	static std::vector<uint64_t> s_sleeps;
	return s_sleeps;
}

inline void record_sleep(uint64_t ns)
{
	recorded_sleeps().push_back(ns);
}
