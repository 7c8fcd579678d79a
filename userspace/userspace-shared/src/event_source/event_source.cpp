#include "event_source/event_source.h"

#include "logging/log_sink.h"

namespace
{
const log_sink s_log_sink(__FILE__, "");
} // namespace

void event_source::register_event_listener(std::shared_ptr<event_listener> listener)
{
	if(listener == nullptr)
	{
		// Every later event would be handed to it.
		s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__,
		               "Refusing to register a null event listener");
		return;
	}
	std::lock_guard<std::mutex> lock(m_mutex);
	m_listeners.insert(std::move(listener));
}

void event_source::process_event(trovi_evt *event)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	for(const std::shared_ptr<event_listener> &listener : m_listeners)
	{
		listener->process_event(event);
	}
}

event_source::listener_set event_source::get_event_listeners()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_listeners;
}
