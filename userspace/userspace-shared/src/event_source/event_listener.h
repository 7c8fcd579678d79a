#pragma once

class trovi_evt;

/** A consumer of every captured event, registered with an event_source. */
class event_listener
{
public:
	virtual ~event_listener() = default;
	/**
	 * Runs on the capture thread with the source's registry locked: it must
	 * not register listeners or list them on the same source. The event
	 * belongs to the inspector and is valid only during the call.
	 */
	virtual void process_event(trovi_evt *event) = 0;
};
