// Base of the protocol decoders that watch what processes write to (or read
// from) particular descriptors: a decoder made by name registers with the
// event parser for opens and connects, asks the descriptors it decodes to
// call it on their reads or writes, and is told about every descriptor
// imported from /proc so it can recognise the ones it decodes. Decoded data
// lives for the event being processed.
#pragma once

#include "fd/trovi_fdinfo.h"

#include <cstdint>
#include <string>

class trovi;
class trovi_evt;

class trovi_protodecoder
{
public:
	trovi_protodecoder() : m_inspector(nullptr) {}
	virtual ~trovi_protodecoder() = default;

	// A new working decoder of the same kind, owned by the caller.
	virtual trovi_protodecoder *allocate_new() = 0;
	virtual void init() = 0;
	// Registers this decoder on fdinfo when fdinfo is of its kind.
	virtual void on_fd_from_proc(trovi_fdinfo_t *fdinfo) = 0;
	virtual void on_event(trovi_evt *evt, trovi_pd_callback_type etype) = 0;
	virtual void on_read(trovi_evt *evt, char *data, uint32_t len) {}
	virtual void on_write(trovi_evt *evt, char *data, uint32_t len) {}
	// Called before the next capture event when the decoder asked for it.
	virtual void on_reset(trovi_evt *evt) {}
	// Points *res at a line describing the decoded data; false when none.
	virtual bool get_info_line(char **res) = 0;

	void set_inspector(trovi *inspector) { m_inspector = inspector; }
	// Registers with the inspector's event parser for opens (CT_OPEN) or
	// connects (CT_CONNECT).
	void register_event_callback(trovi_pd_callback_type etype);
	void register_read_callback(trovi_fdinfo_t *fdinfo);
	void register_write_callback(trovi_fdinfo_t *fdinfo);
	void unregister_read_callback(trovi_fdinfo_t *fdinfo);
	void unregister_write_callback(trovi_fdinfo_t *fdinfo);

	std::string m_name;

protected:
	trovi *m_inspector;
};
