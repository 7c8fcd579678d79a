#pragma once
// 32-bit message fields take a figure clamped to their range: NaN and
// negatives (an unknown score is -1) give 0, anything past 2^32 - 1 stays
// there (an unlimited cgroup limit must not wrap to a small one). A plain
// cast of a negative or too large double is undefined.
#include <cstdint>
#include <limits>

inline uint32_t saturate_u32(double value)
{
	constexpr uint32_t max = std::numeric_limits<uint32_t>::max();
	if(!(value > 0))
	{
		return 0;
	}
	return value >= static_cast<double>(max) ? max : static_cast<uint32_t>(value);
}

inline uint32_t saturate_u32(int64_t value)
{
	constexpr uint32_t max = std::numeric_limits<uint32_t>::max();
	if(value <= 0)
	{
		return 0;
	}
	return static_cast<uint64_t>(value) >= max ? max : static_cast<uint32_t>(value);
}
