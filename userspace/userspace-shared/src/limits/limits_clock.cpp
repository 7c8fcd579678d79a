#include "limits/limits_clock.h"

#include <atomic>

namespace
{

time_t system_seconds()
{
	return time(nullptr);
}

std::atomic<limits_clock::source> s_source{&system_seconds};

} // namespace

time_t limits_clock::now()
{
	return s_source.load(std::memory_order_relaxed)();
}

void limits_clock::set_source(source src)
{
	s_source.store(src != nullptr ? src : &system_seconds, std::memory_order_relaxed);
}
