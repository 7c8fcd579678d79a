#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace legacy_k8s
{
/**
 * A metric's double as the unsigned field of a legacy message: truncated
 * toward zero, a negative value that fits the signed type of the same width
 * kept as its two's-complement bits (-1 gives the largest value), NaN 0 and
 * anything beyond the range the nearest bound (a plain cast of such a value
 * is undefined).
 */
template <typename T> T double_to_integer(double value)
{
	static_assert(std::is_same<T, uint32_t>::value || std::is_same<T, uint64_t>::value,
	              "uint32_t or uint64_t");
	constexpr int bits = std::numeric_limits<T>::digits;
	// 2^bits and -2^(bits-1), both exact in a double.
	const double above = std::ldexp(1.0, bits);
	const double lowest = -std::ldexp(1.0, bits - 1);
	if(std::isnan(value) || value < lowest)
	{
		return 0;
	}
	if(value >= above)
	{
		return std::numeric_limits<T>::max();
	}
	if(value >= 0)
	{
		return static_cast<T>(value);
	}
	return static_cast<T>(static_cast<int64_t>(value));
}
} // namespace legacy_k8s
