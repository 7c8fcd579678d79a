#pragma once

#include <cstdint>
#include <vector>

/** One completed transaction in a per-CPU list. */
struct trovi_trlist_entry
{
	/** The peer is not on this host. */
	static constexpr uint32_t FL_EXTERNAL = 2;

	uint64_t m_stime;
	uint64_t m_etime;
	uint32_t m_flags;
};

/** One list of completed transactions per CPU. */
using trovi_percpu_trlists = std::vector<std::vector<trovi_trlist_entry>>;
