// The percentile estimator: argument checks, estimates, copies and merges,
// and the wire form of its digest.
#include "common.pb.h"
#include "counters/percentile.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

const std::set<double> s_common = {50, 95, 99};

// Both ends are included, so 600 to 1000 gives 401 values, and last must not be below first. The
// fixed seed keeps the order, and with it the estimates, the same from run to run.
std::vector<uint64_t> shuffled_range(uint64_t first, uint64_t last, unsigned seed)
{
	std::vector<uint64_t> values(last - first + 1);
	std::iota(values.begin(), values.end(), first);
	std::shuffle(values.begin(), values.end(), std::mt19937(seed));
	return values;
}

percentile filled(const std::set<double> &percentiles, const std::vector<uint64_t> &values)
{
	percentile p(percentiles, percentile::STANDARD_MAX_ERROR);
	for(uint64_t v : values)
	{
		p.add(v);
	}
	return p;
}

// Returns an empty string when the arguments are accepted. Exceptions of other types pass through
// and fail the test.
std::string construction_error(const std::set<double> &percentiles, double max_error)
{
	try
	{
		percentile p(percentiles, max_error);
	}
	catch(const trovi_exception &e)
	{
		return e.what();
	}
	return "";
}

// An empty set is reported before a bad error bound, and a bad bound before a bad percentile, as
// {150} with 0.5 shows. The bound must lie strictly between 0 and 0.5, and percentiles from 0 to
// 100 inclusive. Messages give the percentile as a fraction, and std::set iterates in ascending
// order, so {200, -1, 50} reports -1 as -0.010000.
TEST(percentile, constructor_checks_in_order)
{
	const struct
	{
		std::set<double> m_percentiles;
		double m_max_error;
		const char *m_error; // empty: accepted
	} cases[] = {
	    {{}, 0.02, "Percentiles: no percentiles specified"},
	    {{}, 0.7, "Percentiles: no percentiles specified"},
	    {{50}, 0.5, "Percentiles: Invalid max error specified: 0.500000"},
	    {{50}, 0, "Percentiles: Invalid max error specified: 0.000000"},
	    {{50}, -0.1, "Percentiles: Invalid max error specified: -0.100000"},
	    {{50}, NAN, "Percentiles: Invalid max error specified: nan"},
	    {{150}, 0.5, "Percentiles: Invalid max error specified: 0.500000"},
	    {{50}, 0.49, ""},
	    {{0, 100}, 0.02, ""},
	    {{100.5}, 0.02, "Percentiles: Invalid percentile specified: 1.005000"},
	    {{200, -1, 50}, 0.02, "Percentiles: Invalid percentile specified: -0.010000"},
	    {{NAN}, 0.02, "Percentiles: Invalid percentile specified: nan"},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.m_error, construction_error(c.m_percentiles, c.m_max_error))
		    << c.m_max_error;
	}
}

// The requested percentiles are listed even without samples, so callers can look them up without
// testing for presence.
TEST(percentile, without_samples_every_percentile_is_zero)
{
	percentile p(s_common, 0.02);
	const std::map<int, double> expected = {{50, 0}, {95, 0}, {99, 0}};
	EXPECT_EQ(expected, p.percentiles());
	EXPECT_EQ(0u, p.sample_count());
}

TEST(percentile, one_sample_is_every_percentile)
{
	for(uint64_t v : {0ull, 1ull, 12345ull, 1000000000000ull})
	{
		percentile p({0, 25, 50, 99.9, 100}, 0.02);
		p.add(v);
		EXPECT_EQ(1u, p.sample_count());
		for(const auto &entry : p.percentiles())
		{
			// With one sample there is nothing to interpolate, so the value must come back
			// exactly, also for 0 and for percentiles 0 and 100.
			EXPECT_EQ(static_cast<double>(v), entry.second) << entry.first;
		}
	}
}

// Percentiles 0 and 100 are the exact minimum and maximum, however many samples were merged into
// centroids. The median is only an estimate, allowed to be off by 20 ranks in 1000.
TEST(percentile, extremes_survive_compression)
{
	for(unsigned seed : {1u, 2u, 3u})
	{
		percentile p = filled({0, 50, 100}, shuffled_range(1, 1000, seed));
		std::map<int, double> result = p.percentiles();
		EXPECT_EQ(1, result[0]);
		EXPECT_EQ(1000, result[100]);
		EXPECT_NEAR(500, result[50], 20);
	}
}

// Long buffers are sorted by the bits of the values: negative and fractional
// values, and values that share their high bytes, must still come in order.
TEST(percentile, long_buffers_keep_the_order_of_any_values)
{
	// The 2000 samples per case cover -1000 to 999, which crosses zero, then fractions from -0.5
	// to 0.4995, and then numbers near 1e9 that differ only in their low digits. The median may be
	// off by 40 steps, 2 percent of the samples.
	const struct
	{
		double m_offset;
		double m_step;
	} cases[] = {{-1000.0, 1.0}, {-0.5, 0.0005}, {1e9, 1.0}};
	for(const auto &c : cases)
	{
		percentile p({0, 50, 100}, percentile::STANDARD_MAX_ERROR);
		for(uint64_t i : shuffled_range(0, 1999, 7))
		{
			p.add(c.m_offset + c.m_step * static_cast<double>(i));
		}
		std::map<int, double> result = p.percentiles();
		EXPECT_EQ(c.m_offset, result[0]);
		EXPECT_EQ(c.m_offset + c.m_step * 1999, result[100]);
		EXPECT_NEAR(c.m_offset + c.m_step * 1000, result[50], c.m_step * 40) << c.m_offset;
	}
}

TEST(percentile, whole_percent_keys_round_halves_away)
{
	const std::vector<uint64_t> values = shuffled_range(1, 100000, 7);
	percentile both = filled({99.5, 99.6}, values);
	percentile larger = filled({99.6}, values);
	const std::map<int, double> result = both.percentiles();
	ASSERT_EQ(1u, result.size());
	EXPECT_EQ(larger.percentiles().at(100), result.at(100));
}

// A reset drops the samples but keeps the requested percentiles, which then read 0. Two equal
// samples afterwards must give 7 everywhere, with nothing left of the earlier 500 values.
TEST(percentile, reset_keeps_the_estimator_usable)
{
	percentile p = filled(s_common, shuffled_range(1, 500, 4));
	p.reset();
	EXPECT_EQ(0u, p.sample_count());
	for(const auto &entry : p.percentiles())
	{
		EXPECT_EQ(0, entry.second);
	}
	p.add(7u);
	p.add(7u);
	EXPECT_EQ(2u, p.sample_count());
	for(const auto &entry : p.percentiles())
	{
		EXPECT_EQ(7, entry.second);
	}
}

TEST(percentile, copy_and_assignment_give_the_same_estimates)
{
	percentile source = filled({1, 50, 90, 99}, shuffled_range(1, 3000, 5));
	percentile copy(source);
	// Starts with another percentile set, another error bound and a sample of its own; assignment
	// has to replace all of it, so the count is 3000 and not 3001.
	percentile assigned({10}, 0.1);
	assigned.add(1u);
	assigned = source;
	EXPECT_EQ(source.percentiles(), copy.percentiles());
	EXPECT_EQ(source.percentiles(), assigned.percentiles());
	EXPECT_EQ(3000u, copy.sample_count());
	EXPECT_EQ(3000u, assigned.sample_count());
	// Assigning to itself must not clear the digest before it has been read.
	assigned = assigned;
	EXPECT_EQ(source.percentiles(), assigned.percentiles());
}

// The counts add up to 400 + 401 = 801, and the extremes come from whichever side holds them: the
// minimum from low, the maximum from high.
TEST(percentile, merge_combines_samples)
{
	percentile low = filled({0, 100}, shuffled_range(1, 400, 6));
	const percentile high = filled({0, 100}, shuffled_range(600, 1000, 8));
	low.merge(&high);
	EXPECT_EQ(801u, low.sample_count());
	std::map<int, double> result = low.percentiles();
	EXPECT_EQ(1, result[0]);
	EXPECT_EQ(1000, result[100]);
}

// Both sides are empty, so the target must still count as having no samples and serialize to zero
// bytes.
TEST(percentile, merging_an_empty_estimator_changes_nothing)
{
	percentile target(s_common, 0.02);
	const percentile empty(s_common, 0.02);
	target.merge(&empty);
	EXPECT_EQ(0u, target.sample_count());
	tavrixproto::counter_percentile_data data;
	target.serialize(&data);
	EXPECT_EQ(0u, data.ByteSizeLong());
}

TEST(percentile, merging_into_itself_reads_a_snapshot)
{
	percentile p = filled({0, 50, 100}, shuffled_range(1, 1000, 9));
	const std::map<int, double> before = p.percentiles();
	p.add(1000u); // leave a centroid pending, so the buffer is appended too
	p.merge(&p);
	// 1000 samples and the pending one, doubled. Reading the live buffer while it is being
	// appended to could count samples more than once.
	EXPECT_EQ(2002u, p.sample_count());
	std::map<int, double> after = p.percentiles();
	EXPECT_EQ(before.at(0), after.at(0));
	EXPECT_EQ(before.at(100), after.at(100));
	EXPECT_NEAR(before.at(50), after.at(50), 20);
}

TEST(percentile, serialize_without_samples_leaves_the_message)
{
	percentile p(s_common, 0.02);
	tavrixproto::counter_percentile_data data;
	p.serialize(&data);
	EXPECT_EQ(0u, data.ByteSizeLong());
	// A sample that was reset away must leave no trace: the message stays as empty as for an
	// estimator that was never filled.
	p.add(5u);
	p.reset();
	p.serialize(&data);
	EXPECT_EQ(0u, data.ByteSizeLong());
}

// Values are multiplied by the scale of 1000 and cut to whole numbers, so 1.0004 becomes 1000.
// Each mean after the first is written as the difference from the one before: 2500 - 1000 is 1500.
TEST(percentile, wire_form_keeps_thousandths)
{
	percentile p({0, 100}, 0.02);
	p.add(1.0004);
	p.add(2.5);
	tavrixproto::counter_percentile_data data;
	p.serialize(&data);
	EXPECT_EQ(1000u, data.scale());
	EXPECT_EQ(2u, data.num_samples());
	EXPECT_EQ(1000u, data.min());
	EXPECT_EQ(2500u, data.max());
	ASSERT_EQ(2, data.means_size());
	EXPECT_EQ(1000u, data.means(0));
	EXPECT_EQ(1500u, data.means(1));
	ASSERT_EQ(2, data.weights_size());
	EXPECT_EQ(1u, data.weights(0));
	EXPECT_EQ(1u, data.weights(1));

	percentile read({0, 100}, 0.3);
	read.deserialize(&data);
	EXPECT_EQ(2u, read.sample_count());
	const std::map<int, double> expected = {{0, 1.0}, {100, 2.5}};
	EXPECT_EQ(expected, read.percentiles());
}

TEST(percentile, wire_round_trip_keeps_estimates)
{
	percentile source = filled({5, 50, 95, 99}, shuffled_range(1000, 200000, 10));
	tavrixproto::counter_percentile_data data;
	source.serialize(&data);
	// num_samples matches the number of means in the message, and the reader takes its
	// sample_count from that field.
	ASSERT_EQ(data.means_size(), static_cast<int>(data.num_samples()));
	percentile read({5, 50, 95, 99}, 0.02);
	read.deserialize(&data);
	EXPECT_EQ(data.num_samples(), read.sample_count());
	const std::map<int, double> expected = source.percentiles();
	const std::map<int, double> actual = read.percentiles();
	ASSERT_EQ(expected.size(), actual.size());
	for(const auto &entry : expected)
	{
		// Rounding to thousandths moves the means only slightly, so the estimates may differ by at
		// most 1 on values up to 200000.
		EXPECT_NEAR(entry.second, actual.at(entry.first), 1.0) << entry.first;
	}
}

// 1e20 is already beyond the range of uint64_t before it is scaled by 1000. Converting such a
// double is undefined in C++, so the values have to be clamped to the maximum.
TEST(percentile, serialize_saturates_huge_values)
{
	percentile p({0, 100}, 0.02);
	p.add(1e20);
	p.add(5e20);
	tavrixproto::counter_percentile_data data;
	p.serialize(&data);
	EXPECT_EQ(UINT64_MAX, data.min());
	EXPECT_EQ(UINT64_MAX, data.max());
	ASSERT_EQ(2, data.means_size());
	EXPECT_EQ(UINT64_MAX, data.means(0));
}

// A message that does not fit is refused and the estimator keeps its digest.
TEST(percentile, malformed_messages_change_nothing)
{
	// The messages build on each other so that each has one defect: three means against two
	// samples, three means against two weights, then matching counts with a scale of 0, and last a
	// valid scale with a third weight of 0.
	tavrixproto::counter_percentile_data two_means_of_three;
	two_means_of_three.set_scale(1000);
	two_means_of_three.set_num_samples(2);
	for(int i = 0; i < 3; ++i)
	{
		two_means_of_three.add_means(1000);
		two_means_of_three.add_weights(1);
	}
	tavrixproto::counter_percentile_data short_weights;
	short_weights.set_scale(1000);
	short_weights.set_num_samples(3);
	for(int i = 0; i < 3; ++i)
	{
		short_weights.add_means(1000);
	}
	short_weights.add_weights(1);
	short_weights.add_weights(1);
	tavrixproto::counter_percentile_data zero_scale = short_weights;
	zero_scale.set_scale(0);
	zero_scale.add_weights(1);
	tavrixproto::counter_percentile_data zero_weight = zero_scale;
	zero_weight.set_scale(1000);
	zero_weight.set_weights(2, 0);

	const struct
	{
		const tavrixproto::counter_percentile_data *m_message;
		const char *m_error;
		// Count and scale errors arrive as trovi_exception, while a zero weight surfaces as a
		// different std::runtime_error; the two handlers below tell them apart.
		bool m_trovi_exception;
	} cases[] = {
	    {&two_means_of_three, "percentiles::deserialize: Invalid counts. #samples: 2 #means: 3",
	     true},
	    {&short_weights, "percentiles::deserialize: Invalid counts. #means: 3 #weights: 2",
	     true},
	    {&zero_scale, "percentiles::deserialize: Invalid scale: 0", true},
	    {&zero_weight, "weight_ is not > 0", false},
	};
	for(const auto &c : cases)
	{
		percentile p = filled(s_common, shuffled_range(1, 700, 11));
		const std::map<int, double> before = p.percentiles();
		try
		{
			p.deserialize(c.m_message);
			ADD_FAILURE() << "accepted: " << c.m_error;
		}
		catch(const trovi_exception &e)
		{
			EXPECT_TRUE(c.m_trovi_exception);
			EXPECT_STREQ(c.m_error, e.what());
		}
		catch(const std::runtime_error &e)
		{
			EXPECT_FALSE(c.m_trovi_exception);
			EXPECT_STREQ(c.m_error, e.what());
		}
		// The failed read must leave the old digest whole, including for the zero weight, which is
		// found later than the count checks.
		EXPECT_EQ(700u, p.sample_count());
		EXPECT_EQ(before, p.percentiles());
	}
}

// The deltas 10, 20, 20 add up to means of 10, 30 and 50, which are 1.0, 3.0 and 5.0 at a scale of
// 10. The count is the 3 of num_samples, not the weight sum of 6. The sample 99 added before is
// replaced, while the percentiles 0 and 100 still come from the constructor.
TEST(percentile, deserialize_keeps_requested_percentiles)
{
	tavrixproto::counter_percentile_data data;
	data.set_scale(10);
	data.set_num_samples(3);
	data.set_min(10);
	data.set_max(50);
	for(uint64_t delta : {10, 20, 20})
	{
		data.add_means(delta);
		data.add_weights(2);
	}
	percentile p({0, 100}, 0.4);
	p.add(99u);
	p.deserialize(&data);
	EXPECT_EQ(3u, p.sample_count());
	const std::map<int, double> expected = {{0, 1.0}, {100, 5.0}};
	EXPECT_EQ(expected, p.percentiles());
}

} // namespace

// Rank error of the estimates over a million samples: how far the estimate's
// rank among the sorted samples lies from the requested one, as a fraction
// of the sample count.
TEST(percentile, rank_error_stays_small_over_a_million_samples)
{
	const struct
	{
		const char *m_name;
		bool m_long_tailed;
	} cases[] = {{"uniform", false}, {"lognormal", true}};
	for(const auto &c : cases)
	{
		// Seeded anew for each case, so the samples do not depend on the order of the cases.
		std::mt19937_64 random(42);
		std::uniform_int_distribution<uint64_t> uniform(1, 1000000);
		std::lognormal_distribution<double> tail(10.0, 2.0);
		std::vector<uint64_t> values(1000000);
		for(uint64_t &v : values)
		{
			// The conversion cuts off the fraction, so adding 1 keeps each value at 1 or more,
			// like the uniform case.
			v = c.m_long_tailed ? static_cast<uint64_t>(tail(random)) + 1
			                    : uniform(random);
		}
		// The estimator has to be filled before the sort, so that it sees the samples in random
		// order; the sorted values serve only to look up ranks.
		percentile p = filled(s_common, values);
		std::sort(values.begin(), values.end());
		const double n = static_cast<double>(values.size());
		for(const auto &entry : p.percentiles())
		{
			// The map key is a whole percent, which gives the exact fraction because s_common
			// holds whole percentages only.
			const double q = entry.first / 100.0;
			// Finds the first sample not below the estimate, so its index is the number of samples
			// strictly smaller than the estimate.
			const auto below = std::lower_bound(
			    values.begin(), values.end(), entry.second,
			    [](uint64_t v, double e) { return static_cast<double>(v) < e; });
			const double rank = static_cast<double>(below - values.begin());
			// 0.0012 of a million samples is 1200 ranks: p99 asks for rank 990000 and passes from
			// 988800 to 991200.
			EXPECT_LE(std::fabs(rank - q * n) / n, 0.0012)
			    << c.m_name << " p" << entry.first;
		}
	}
}
