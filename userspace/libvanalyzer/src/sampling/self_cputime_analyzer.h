// How the agent process's CPU time splits between flushes and the rest,
// over the last ten intervals.
#pragma once

#include <array>
#include <cstdint>

class self_cputime_analyzer
{
public:
	/** Process CPU time (user + system, us) since the previous reading. */
	uint64_t read_cputime();
	/** Charges the time since the previous reading to the other-CPU slot. */
	void begin_flush();
	/** Charges the time since begin_flush to the flush slot and moves on. */
	void end_flush();
	/** Flush share (0 to 1) of the ten intervals; 0 with no CPU time recorded. */
	double calc_flush_percent() const;

private:
	static constexpr uint32_t c_slots = 10;
	std::array<uint64_t, c_slots> m_flush_cputime{};
	std::array<uint64_t, c_slots> m_other_cputime{};
	uint32_t m_index = 0;
	uint64_t m_previous_cputime = 0;
};
