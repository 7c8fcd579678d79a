#include "platform/trovi_platform.h"

#include <unistd.h>

#include <ctime>

namespace libtrovi
{
namespace
{
uint64_t clock_ns(clockid_t clock)
{
	timespec ts;
	clock_gettime(clock, &ts);
	return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t libc_realtime_ns()
{
	return clock_ns(CLOCK_REALTIME);
}

uint64_t libc_monotonic_ns()
{
	return clock_ns(CLOCK_MONOTONIC);
}

// Constant, so that a static initialiser of any file may use the table.
constexpr trovi_platform s_libc = {libc_realtime_ns, libc_monotonic_ns, ::getpid};

trovi_platform s_current = s_libc;

template <typename F> void pick(F &slot, F replacement, F fallback)
{
	slot = replacement != nullptr ? replacement : fallback;
}
} // namespace

const trovi_platform *get_platform()
{
	return &s_current;
}

const trovi_platform *libc_platform()
{
	return &s_libc;
}

void set_platform(const trovi_platform *platform)
{
	if(platform == nullptr)
	{
		s_current = s_libc;
		return;
	}
	pick(s_current.realtime_ns, platform->realtime_ns, s_libc.realtime_ns);
	pick(s_current.monotonic_ns, platform->monotonic_ns, s_libc.monotonic_ns);
	pick(s_current.getpid, platform->getpid, s_libc.getpid);
}
} // namespace libtrovi
