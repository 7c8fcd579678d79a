/*
 * Checks how a token bucket refills over time, refuses or grants claims and reads its clock. No
 * test sleeps: time comes from a lambda, from explicit arguments to init() and claim(), or from a
 * replaced platform clock.
 */
#include "tracing/token_bucket.h"
#include "trovi_platform_scope.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// One second in nanoseconds, the unit of the bucket's times; rates are in tokens per second.
constexpr uint64_t S = 1000000000ULL;
// Far enough from zero that T0 - 10 * S does not wrap around in unsigned arithmetic.
constexpr uint64_t T0 = 1700000000ULL * S;

TEST(token_bucket, burst_then_rate)
{
	uint64_t now = T0;
	// The clock holds now by reference, so adding to the variable moves the bucket's time.
	token_bucket bucket([&now] { return now; });
	bucket.init(1, 5);
	EXPECT_EQ(bucket.get_last_seen(), T0);
	for(int i = 0; i < 5; ++i)
	{
		EXPECT_TRUE(bucket.claim()) << i;
	}
	EXPECT_FALSE(bucket.claim());
	now += S;
	EXPECT_TRUE(bucket.claim());
	EXPECT_FALSE(bucket.claim());
	// A long pause refills only up to the maximum.
	now += 100 * S;
	// At one token per second the pause would be worth 100 tokens, but the maximum is 5. Claiming
	// 5 empties the bucket, and even 0.001 more is refused.
	EXPECT_TRUE(bucket.claim(5, now));
	EXPECT_FALSE(bucket.claim(0.001, now));
}

TEST(token_bucket, fractional_claims_at_given_times)
{
	// Claims happen at the start time, so nothing is refilled. A refused claim takes nothing (2
	// stays 2), a claim for exactly what is there succeeds, and so does a claim of zero on an
	// empty bucket.
	const struct
	{
		double available;
		double claimed;
		bool ok;
		double left;
	} cases[] = {{2, 2.5, false, 2}, {3, 2.5, true, 0.5}, {2.5, 2.5, true, 0}, {0, 0, true, 0}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.available);
		token_bucket bucket([] { return T0; });
		bucket.init(1, c.available, T0);
		EXPECT_EQ(bucket.claim(c.claimed, T0), c.ok);
		EXPECT_DOUBLE_EQ(bucket.get_tokens(), c.left);
	}
	token_bucket half_rate([] { return T0; });
	half_rate.init(0.5, 10, T0);
	ASSERT_TRUE(half_rate.claim(10, T0));
	// One second at 0.5 per second yields half a token: too little for the claim, but kept. The
	// next second brings it to 1.
	EXPECT_FALSE(half_rate.claim(1, T0 + S));
	EXPECT_DOUBLE_EQ(half_rate.get_tokens(), 0.5);
	EXPECT_TRUE(half_rate.claim(1, T0 + 2 * S));
	EXPECT_EQ(half_rate.get_last_seen(), T0 + 2 * S);
}

TEST(token_bucket, an_earlier_time_adds_nothing)
{
	token_bucket bucket([] { return T0; });
	bucket.init(1, 10, T0);
	ASSERT_TRUE(bucket.claim(10, T0));
	// Event times before the wall-clock start must not refill the bucket.
	EXPECT_FALSE(bucket.claim(1, T0 - 10 * S));
	// The last seen time does move back, although no token is added. That is why the claim one
	// second later, still before T0, finds exactly one token.
	EXPECT_EQ(bucket.get_last_seen(), T0 - 10 * S);
	EXPECT_DOUBLE_EQ(bucket.get_tokens(), 0);
	// From there time runs forward as usual.
	EXPECT_TRUE(bucket.claim(1, T0 - 9 * S));
}

TEST(token_bucket, clocks)
{
	// An empty clock already throws in the constructor, not at the first claim.
	EXPECT_THROW(token_bucket{token_bucket::clock()}, std::bad_function_call);
	trovi_platform_scope platform;
	platform.change([](libtrovi::trovi_platform &p)
	                { p.realtime_ns = []() -> uint64_t { return T0 + 1234567; }; });
	// Without arguments the bucket uses the platform's wall clock and starts with a single token.
	token_bucket wall;
	// The wall clock as the library reads it: whole microseconds.
	EXPECT_EQ(wall.get_last_seen(), T0 + 1234000);
	EXPECT_DOUBLE_EQ(wall.get_tokens(), 1);
	EXPECT_TRUE(wall.claim());
	EXPECT_FALSE(wall.claim());
	wall.init(2, 3);
	EXPECT_EQ(wall.get_last_seen(), T0 + 1234000);
	EXPECT_DOUBLE_EQ(wall.get_tokens(), 3);
}
} // namespace
