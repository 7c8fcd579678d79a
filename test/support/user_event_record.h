// The user events handed to the process-wide user_event_logger while a test
// runs, with their names, texts, scopes, tags, times and severities.
#pragma once

#include "user_event/user_event.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tvx_test
{

/**
 * The user events handed to user_event_logger while it lives; the streams
 * log them from their own threads. The consumer is process-wide: one at a time.
 */
class user_event_record
{
public:
	struct event
	{
		std::string name;
		std::string description;
		std::string scope;
		std::unordered_map<std::string, std::string> tags;
		uint64_t time;
		uint32_t severity;
	};

	user_event_record() { user_event_logger::register_callback(m_sink); }
	~user_event_record() { user_event_logger::register_callback(nullptr); }
	user_event_record(const user_event_record &) = delete;
	user_event_record &operator=(const user_event_record &) = delete;

	std::vector<event> events() const { return m_sink->events(); }

private:
	class sink : public user_event_logger::callback
	{
	public:
		void log(const trovi_user_event &e, user_event_logger::severity sev) override
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_events.push_back({e.name(), e.description(), e.scope(), e.tags(),
			                    e.epoch_time(), static_cast<uint32_t>(sev)});
		}
		std::vector<event> events()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_events;
		}

	private:
		std::mutex m_mutex;
		std::vector<event> m_events;
	};

	std::shared_ptr<sink> m_sink = std::make_shared<sink>();
};

} // namespace tvx_test
