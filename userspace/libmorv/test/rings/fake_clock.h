// Platform table whose sleeps are recorded instead of slept and whose wall
// clock is a settable value; installed for the life of the object.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/morv_platform.h"

struct fake_clock
{
	static std::vector<uint64_t> &sleeps()
	{
		static std::vector<uint64_t> s_sleeps;
		return s_sleeps;
	}
	static uint64_t &now_ns()
	{
		static uint64_t s_now = 0;
		return s_now;
	}
	fake_clock()
	{
		sleeps().clear();
		now_ns() = 1700000000123456789ull;
		morv_platform p{};
		p.sleep_us = [](uint64_t us) { sleeps().push_back(us); };
		p.realtime_ns = []() { return now_ns(); };
		morv_set_platform(&p);
	}
	~fake_clock() { morv_set_platform(nullptr); }
};
