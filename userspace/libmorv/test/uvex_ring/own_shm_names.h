// Gives the test process shared-memory names of its own for the ring and
// the descriptor area (forked children inherit them), so test runs of
// several build trees on one host never meet; both are unlinked around the
// test and the fixed names restored after it.
#pragma once

#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

#include "uvex/uvex_shm.h"

struct own_shm_names
{
	own_shm_names()
	{
		char ring[64];
		char descs[64];
		snprintf(ring, sizeof(ring), "/uvex_buf.test%d", static_cast<int>(getpid()));
		snprintf(descs, sizeof(descs), "/uvex_descs.test%d", static_cast<int>(getpid()));
		uvex_set_shm_names(ring, descs);
		unlink_both();
	}
	~own_shm_names()
	{
		unlink_both();
		uvex_set_shm_names(nullptr, nullptr);
	}
	static void unlink_both()
	{
		shm_unlink(uvex_ring_name());
		shm_unlink(uvex_descs_name());
	}
};
