#include "legacy_k8s/double_to_integer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using legacy_k8s::double_to_integer;

TEST(double_to_integer, in_range_values_truncate_and_the_rest_take_the_nearest_bound)
{
	const double inf = std::numeric_limits<double>::infinity();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct row
	{
		double value;
		uint32_t u32;
		uint64_t u64;
	};
	const row rows[] = {
	    {0, 0, 0},
	    {110.9, 110, 110},
	    {-0.5, 0, 0},
	    // A negative count keeps its two's-complement bits.
	    {-1, 4294967295u, 18446744073709551615ull},
	    {-2147483648.0, 2147483648u, 18446744071562067968ull},
	    {4294967295.0, 4294967295u, 4294967295ull},
	    // Beyond the target: the nearest bound, not the low bits.
	    {4294967296.0 + 5, 4294967295u, 4294967301ull},
	    {-2147483649.0, 0, 18446744071562067967ull},
	    {9223372036854775808.0, 4294967295u, 9223372036854775808ull},
	    {1e300, 4294967295u, 18446744073709551615ull},
	    {-1e300, 0, 0},
	    {inf, 4294967295u, 18446744073709551615ull},
	    {-inf, 0, 0},
	    {nan, 0, 0},
	};
	for(const row &r : rows)
	{
		EXPECT_EQ(r.u32, double_to_integer<uint32_t>(r.value)) << r.value;
		EXPECT_EQ(r.u64, double_to_integer<uint64_t>(r.value)) << r.value;
	}
}
