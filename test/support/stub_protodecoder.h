// A protocol decoder that does nothing, for tests to derive from and
// override the calls they watch.
#pragma once

#include "fd/trovi_protodecoder.h"

class stub_protodecoder : public trovi_protodecoder
{
public:
	trovi_protodecoder *allocate_new() override { return new stub_protodecoder(); }
	void init() override {}
	void on_fd_from_proc(trovi_fdinfo_t *) override {}
	void on_event(trovi_evt *, trovi_pd_callback_type) override {}
	bool get_info_line(char **) override { return false; }
};
