#pragma once

#include "event_source/event_listener.h"

#include <memory>
#include <mutex>
#include <set>

/**
 * The producer of captured events and the registry of their consumers. The
 * concrete source calls process_event once per event, which hands it to
 * every registered listener in the order of their addresses. One mutex
 * guards the registry, so registrations from other threads wait while an
 * event is fanned out. The registry shares ownership of its listeners.
 */
class event_source
{
public:
	using listener_set = std::set<std::shared_ptr<event_listener>>;

	virtual ~event_source() = default;

	/** Prepares the concrete source's capture. */
	virtual void start() = 0;

	/** A listener already registered (the same object) is not added again; null is refused. */
	void register_event_listener(std::shared_ptr<event_listener> listener);

	/**
	 * Calls every listener with the event. A listener's exception ends the
	 * fan-out of that event and leaves this call.
	 */
	void process_event(trovi_evt *event);

	/** A copy of the registry, unaffected by later registrations. */
	listener_set get_event_listeners();

private:
	std::mutex m_mutex;
	listener_set m_listeners;
};
