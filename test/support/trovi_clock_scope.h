// Sets the wall clock of the trovi system-call table to a chosen time, in
// whole seconds, for the life of the object; the table in force before
// comes back at the end.
#pragma once

#include "trovi_platform_scope.h"

#include <cstdint>

class trovi_clock_scope
{
public:
	explicit trovi_clock_scope(int64_t seconds)
	{
		set(seconds);
		m_platform.change([](libtrovi::trovi_platform &table)
		                  { table.realtime_ns = [] { return now_ns(); }; });
	}

	void set(int64_t seconds) { now_ns() = static_cast<uint64_t>(seconds) * 1000000000ull; }

private:
	static uint64_t &now_ns()
	{
		static uint64_t s_now_ns;
		return s_now_ns;
	}

	trovi_platform_scope m_platform;
};
