#pragma once

#include <cstdint>

/**
 * Double to unsigned conversions for values written to the wire: negative
 * and NaN values give 0, values beyond the type's range its maximum
 * (a plain cast of an out-of-range double is undefined).
 */
inline uint64_t saturating_u64(double value)
{
	if(!(value > 0))
	{
		return 0;
	}
	if(value >= 18446744073709551616.0) // 2^64
	{
		return UINT64_MAX;
	}
	return static_cast<uint64_t>(value);
}

inline uint32_t saturating_u32(double value)
{
	if(!(value > 0))
	{
		return 0;
	}
	if(value >= 4294967296.0) // 2^32
	{
		return UINT32_MAX;
	}
	return static_cast<uint32_t>(value);
}
