#pragma once

#include <cstdint>

/**
 * The pacing rule of the security reports and of the audit filter's
 * windows: due when now + slack - start exceeds the length, in unsigned
 * 64-bit nanoseconds (so a time well before the start is due too). Whoever
 * acts on a due gate sets the start to now.
 */
struct flush_gate
{
	bool due(uint64_t now) const { return now + m_slack - m_start > m_length; }

	uint64_t m_start = 0;
	uint64_t m_length = 0;
	uint64_t m_slack = 0;
};
