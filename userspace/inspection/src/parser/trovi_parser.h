// The event parser: links each event to its thread, runs the inspector's
// filter on it and hands descriptor closures to the analyzer. The inspector
// creates one and owns it. Used by the capture thread only.
#pragma once

#include <vector>

class trovi;
class trovi_evt;
class trovi_fd_listener;
class trovi_protodecoder;
struct erase_fd_params;

class trovi_parser
{
public:
	explicit trovi_parser(trovi *inspector);

	// Resolves the event's thread (reading /proc when needed) and records
	// the filter's verdict in the event.
	void process_event(trovi_evt *evt);
	// After an exit event: the thread's saved enter event is no longer needed.
	void event_cleanup(trovi_evt *evt);
	// Nothing without a descriptor record; otherwise queues the removal from
	// the owner's table for the next event when asked, then tells the
	// listener.
	void erase_fd(erase_fd_params *params);
	void set_fd_listener(trovi_fd_listener *listener) { m_fd_listener = listener; }

	// Decoders told about every descriptor imported from /proc, in order.
	std::vector<trovi_protodecoder *> m_protodecoders;
	// The one listener, not owned; its owner may also set it directly.
	trovi_fd_listener *m_fd_listener;

private:
	trovi *m_inspector;
};
