// Base of the protocol decoders that hang on descriptor records: a decoder
// asks a descriptor to call it on reads or writes, and is told about every
// descriptor imported from /proc so it can recognise the ones it decodes.
#pragma once

#include "fd/trovi_fdinfo_fwd.h"

class trovi_evt;

class trovi_protodecoder
{
public:
	virtual ~trovi_protodecoder() = default;

	// Registers this decoder on fdinfo when fdinfo is of its kind.
	virtual void on_fd_from_proc(trovi_fdinfo_t *fdinfo) = 0;
	// Called before the next capture event when the decoder asked for it.
	virtual void on_reset(trovi_evt *evt) {}

	void register_read_callback(trovi_fdinfo_t *fdinfo);
	void register_write_callback(trovi_fdinfo_t *fdinfo);
	void unregister_read_callback(trovi_fdinfo_t *fdinfo);
	void unregister_write_callback(trovi_fdinfo_t *fdinfo);
};
