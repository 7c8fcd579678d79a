// Sets the wall clock of the trovi system-call table to a chosen time for
// the life of the object; the table in force before comes back at the end.
#pragma once

#include "platform/trovi_platform.h"

#include <cstdint>

class trovi_clock_scope
{
public:
	explicit trovi_clock_scope(int64_t seconds) : m_saved(*libtrovi::get_platform())
	{
		set(seconds);
		libtrovi::trovi_platform table = m_saved;
		table.realtime_ns = [] { return now_ns(); };
		libtrovi::set_platform(&table);
	}
	~trovi_clock_scope() { libtrovi::set_platform(&m_saved); }
	trovi_clock_scope(const trovi_clock_scope &) = delete;
	trovi_clock_scope &operator=(const trovi_clock_scope &) = delete;

	void set(int64_t seconds) { now_ns() = static_cast<uint64_t>(seconds) * 1000000000ull; }

private:
	static uint64_t &now_ns()
	{
		static uint64_t s_now_ns;
		return s_now_ns;
	}

	libtrovi::trovi_platform m_saved;
};
