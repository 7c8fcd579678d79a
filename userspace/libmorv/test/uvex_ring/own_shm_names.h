// Gives the test process shared-memory names of its own for the ring and
// the descriptor area through the platform table (forked children inherit
// them), so test runs of several build trees on one host never meet; both
// are unlinked around the test and the fixed names restored after it.
#pragma once

#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

#include "capture/morv_platform.h"
#include "morv_platform_scope.h"

// The names the library opens now.
inline const char *uvex_ring_name()
{
	return morv_get_platform()->uvex_ring_name();
}

inline const char *uvex_descs_name()
{
	return morv_get_platform()->uvex_descs_name();
}

struct own_shm_names
{
	own_shm_names()
	{
		snprintf(s_ring, sizeof(s_ring), "/uvex_buf.test%d", static_cast<int>(getpid()));
		snprintf(s_descs, sizeof(s_descs), "/uvex_descs.test%d",
		         static_cast<int>(getpid()));
		m_platform.change(
		    [](morv_platform &p)
		    {
			    p.uvex_ring_name = [] { return static_cast<const char *>(s_ring); };
			    p.uvex_descs_name = [] { return static_cast<const char *>(s_descs); };
		    });
		unlink_both();
	}
	~own_shm_names() { unlink_both(); }
	static void unlink_both()
	{
		shm_unlink(uvex_ring_name());
		shm_unlink(uvex_descs_name());
	}

	static inline char s_ring[64];
	static inline char s_descs[64];
	morv_platform_scope m_platform;
};
