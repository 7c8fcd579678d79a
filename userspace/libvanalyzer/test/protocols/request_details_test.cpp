/*
 * Checks how per-request statistics are built up, merged, scaled for output and shortened. Records
 * are filled either through the sorter's update step, which takes a transaction and a duration, or
 * by a helper with fixed numbers, and then go through operator+=, merge_maps, to_protobuf or
 * set_percentiles. Much of the checking concerns the percentile estimator, held by shared pointer:
 * when it is created, when it is copied instead of shared, and when its samples are dropped. The
 * last test covers string truncation by itself.
 */
#include "counters/percentile.h"
#include "protocols/request_sorter.h"
#include "protocols/trovi_request_details.h"
#include "tavrix.pb.h"
#include "test_parsers.h"

#include <gtest/gtest.h>

namespace
{
using query_sorter = request_sorter<std::string, trovi_query_details>;
const std::set<double> k_quantiles = {50, 95};
const std::set<double> k_none;

// One update call: the request's duration and outcome, plus the byte counts its transaction will
// report.
struct update_step
{
	int64_t duration;
	bool failed;
	uint32_t bytes_in;
	uint32_t bytes_out;
};

// The steps run in order on one record; the remaining fields are the totals expected after the
// last step.
struct update_case
{
	const char *name;
	std::vector<update_step> steps;
	uint32_t ncalls;
	uint32_t nerrors;
	uint64_t time_tot;
	uint64_t time_max;
	uint32_t bytes_in;
	uint32_t bytes_out;
};

TEST(request_sorter_update, accumulates_from_an_unset_record)
{
	// The wrap case adds 0xffffffff and 2 in a 32-bit counter, which leaves 1. The three-step case
	// shows that failed requests still add time and bytes: 70 + 30 + 90 is 190, with a maximum of
	// 90 and two errors.
	const update_case cases[] = {
	    {"first sets max even when 0", {{0, false, 5, 6}}, 1, 0, 0, 0, 5, 6},
	    {"first failed", {{70, true, 1, 2}}, 1, 1, 70, 70, 1, 2},
	    {"max is the longest",
	     {{70, false, 1, 1}, {30, true, 2, 2}, {90, true, 3, 3}},
	     3,
	     2,
	     190,
	     90,
	     6,
	     6},
	    {"bytes wrap at 32 bits",
	     {{1, false, 0xffffffffu, 0}, {1, false, 2, 0}},
	     2,
	     0,
	     2,
	     1,
	     1,
	     0},
	};
	for(const auto &c : cases)
	{
		// A new record per case, so the first step always meets the unset state.
		trovi_query_details record;
		for(const auto &step : c.steps)
		{
			test_transaction tr(trovi_partial_transaction::TYPE_MYSQL, step.bytes_in,
			                    step.bytes_out);
			query_sorter::update(&record, &tr.m_tr, step.duration, step.failed, k_none);
		}
		EXPECT_EQ(c.ncalls, record.m_ncalls) << c.name;
		EXPECT_EQ(c.nerrors, record.m_nerrors) << c.name;
		EXPECT_EQ(c.time_tot, record.m_time_tot) << c.name;
		EXPECT_EQ(c.time_max, record.m_time_max) << c.name;
		EXPECT_EQ(c.bytes_in, record.m_bytes_in) << c.name;
		EXPECT_EQ(c.bytes_out, record.m_bytes_out) << c.name;
		// Updating counts requests but marks nothing; selection flags come from a later ranking.
		// With no quantiles requested, no estimator is created either.
		EXPECT_EQ(0u, record.m_flags) << c.name;
		EXPECT_FALSE(record.m_percentile) << c.name;
	}
}

TEST(request_sorter_update, estimator_only_from_the_first_update)
{
	test_transaction tr(trovi_partial_transaction::TYPE_HTTP);
	trovi_query_details without;
	query_sorter::update(&without, &tr.m_tr, 10, false, k_none);
	// The record already has a call by now, so asking for quantiles is too late. An estimator
	// started here would have missed the first duration.
	query_sorter::update(&without, &tr.m_tr, 10, false, k_quantiles);
	EXPECT_FALSE(without.m_percentile);

	trovi_query_details with;
	query_sorter::update(&with, &tr.m_tr, 10, false, k_quantiles);
	query_sorter::update(&with, &tr.m_tr, 30, false, k_quantiles);
	ASSERT_TRUE(with.m_percentile);
	// Creating the estimator does not swallow the first duration: 10 and 30 are both samples.
	EXPECT_EQ(2u, with.m_percentile->sample_count());
}

// Builds a record whose counters are the same whatever the sample count, so expected sums stay
// simple: merging two gives 6 calls and a total time of 2000. Samples are 100, 200 and so on. With
// zero samples the estimator still exists but is empty, which differs from having none.
trovi_request_details sampled_record(uint32_t samples, uint32_t flags)
{
	trovi_request_details record;
	record.m_ncalls = 3;
	record.m_nerrors = 1;
	record.m_time_tot = 1000;
	record.m_time_max = 600;
	record.m_bytes_in = 10;
	record.m_bytes_out = 20;
	record.m_flags = flags;
	record.m_percentile = std::make_shared<percentile>(k_quantiles, 0.02);
	for(uint32_t j = 0; j < samples; j++)
	{
		record.m_percentile->add(100 * (j + 1));
	}
	return record;
}

TEST(request_details_merge, into_an_unset_record_is_a_deep_copy)
{
	const trovi_request_details source = sampled_record(4, REQ_FLAG_SELECTED);
	trovi_request_details dst;
	// An unset destination takes over everything, including the selection flag, which a merge into
	// a used record leaves alone.
	dst += source;
	EXPECT_EQ(source.m_ncalls, dst.m_ncalls);
	EXPECT_EQ(source.m_nerrors, dst.m_nerrors);
	EXPECT_EQ(source.m_time_tot, dst.m_time_tot);
	EXPECT_EQ(source.m_time_max, dst.m_time_max);
	EXPECT_EQ(source.m_bytes_in, dst.m_bytes_in);
	EXPECT_EQ(source.m_bytes_out, dst.m_bytes_out);
	EXPECT_EQ(REQ_FLAG_SELECTED, dst.m_flags);
	ASSERT_TRUE(dst.m_percentile);
	// The pointers must differ, or samples added later to one record would show up in the other.
	// Equal percentiles prove that the contents were copied.
	EXPECT_NE(source.m_percentile.get(), dst.m_percentile.get());
	EXPECT_EQ(4u, dst.m_percentile->sample_count());
	EXPECT_EQ(source.m_percentile->percentiles(), dst.m_percentile->percentiles());
}

TEST(request_details_merge, adds_and_keeps_own_flags)
{
	// Varies only the estimator side of the merge; the counters come out the same in each case.
	// When the destination has no estimator, expected_samples is not compared.
	struct merge_case
	{
		const char *name;
		bool dst_estimator;
		uint32_t src_samples;
		uint32_t expected_samples;
	};
	const merge_case cases[] = {
	    {"both sampled", true, 3, 5},
	    {"source without samples", true, 0, 2},
	    {"destination without estimator drops samples", false, 3, 0},
	};
	for(const auto &c : cases)
	{
		trovi_request_details dst = sampled_record(2, 0);
		// Set above the source's 600, so 900 can only come from taking the larger value; a sum
		// would give 1500 and an overwrite 600.
		dst.m_time_max = 900;
		if(!c.dst_estimator)
		{
			dst.m_percentile.reset();
		}
		dst += sampled_record(c.src_samples, REQ_FLAG_SELECTED);
		EXPECT_EQ(6u, dst.m_ncalls) << c.name;
		EXPECT_EQ(2u, dst.m_nerrors) << c.name;
		EXPECT_EQ(2000u, dst.m_time_tot) << c.name;
		EXPECT_EQ(900u, dst.m_time_max) << c.name;
		EXPECT_EQ(20u, dst.m_bytes_in) << c.name;
		EXPECT_EQ(40u, dst.m_bytes_out) << c.name;
		EXPECT_EQ(0u, dst.m_flags) << c.name;
		EXPECT_EQ(c.dst_estimator, bool(dst.m_percentile)) << c.name;
		if(dst.m_percentile)
		{
			EXPECT_EQ(c.expected_samples, dst.m_percentile->sample_count()) << c.name;
		}
	}
}

TEST(request_sorter_merge_maps, deep_copies_new_keys_and_adds_known_ones)
{
	using sorter = request_sorter<uint32_t, trovi_request_details>;
	sorter::table dst;
	sorter::table src;
	src[200] = sampled_record(1, 0);
	src[404] = sampled_record(1, 0);
	sorter::merge_maps(&dst, &src);
	// The first merge inserts both keys as copies; the second finds them and adds, so 3 calls
	// become 6. The source must still read 3 afterwards, which shows that merging does not write
	// back.
	sorter::merge_maps(&dst, &src);
	ASSERT_EQ(2u, dst.size());
	EXPECT_EQ(6u, dst[200].m_ncalls);
	EXPECT_NE(src[200].m_percentile.get(), dst[200].m_percentile.get());
	EXPECT_EQ(3u, src[200].m_ncalls);

	sorter::table empty;
	sorter::merge_maps(&dst, &empty);
	EXPECT_EQ(2u, dst.size());
}

TEST(request_details_output, scales_counts_but_not_the_maximum)
{
	trovi_request_details record = sampled_record(0, 0);
	tavrixproto::counter_proto_entry out;
	int writer_calls = 0;
	// The factor 4 multiplies counts, bytes, errors and total time, so 3 calls become 12 and 1000
	// becomes 4000. The longest time stays 600, because a maximum does not grow with the number of
	// requests it stands for.
	record.to_protobuf(&out, 4,
	                   [&](std::shared_ptr<percentile> p)
	                   {
		                   // The writer is called once even though the estimator holds no samples,
		                   // and it receives the record's own object, not a copy.
		                   writer_calls++;
		                   EXPECT_EQ(record.m_percentile.get(), p.get());
	                   });
	EXPECT_EQ(12u, out.ncalls());
	EXPECT_EQ(4000u, out.time_tot());
	EXPECT_EQ(600u, out.time_max());
	EXPECT_EQ(40u, out.bytes_in());
	EXPECT_EQ(80u, out.bytes_out());
	EXPECT_EQ(4u, out.nerrors());
	EXPECT_EQ(1, writer_calls);

	// Doubling 0x80000000 gives exactly 2^32, which is 0 in 32 bits; 0x80000001 gives 2. The same
	// message is reused, so these values also replace those of the first call.
	record.m_bytes_in = 0x80000000u;
	record.m_ncalls = 0x80000001u;
	record.to_protobuf(&out, 2, [](std::shared_ptr<percentile>) {});
	EXPECT_EQ(0u, out.bytes_in()) << "32-bit product";
	EXPECT_EQ(2u, out.ncalls());
}

TEST(request_details_percentiles, empty_set_keeps_the_estimator)
{
	trovi_request_details record = sampled_record(3, 0);
	const percentile *before = record.m_percentile.get();
	// An empty set leaves the estimator and its samples in place. A non-empty set installs a new
	// estimator, so the samples collected so far are gone.
	record.set_percentiles({});
	EXPECT_EQ(before, record.m_percentile.get());
	record.set_percentiles({99});
	ASSERT_TRUE(record.m_percentile);
	EXPECT_NE(before, record.m_percentile.get());
	EXPECT_EQ(0u, record.m_percentile->sample_count());
}

TEST(truncate_str, cuts_to_the_maximum_with_dots)
{
	struct truncate_case
	{
		std::string text;
		uint32_t max;
		std::string expected;
	};
	// The dots count towards the maximum: with 6, three characters and three dots remain. Below 3
	// only as many dots as fit are returned, and text that fits exactly is left alone.
	const truncate_case cases[] = {
	    {"abcdefgh", 6, "abc..."}, {"abcdef", 6, "abcdef"},    {"abc", 10, "abc"},
	    {"abcdefg", 7, "abcdefg"}, {"abcdefgh", 7, "abcd..."}, {"abcdefgh", 3, "..."},
	    {"abcdefgh", 2, ".."},     {"abcdefgh", 0, ""},        {"", 0, ""},
	};
	for(const auto &c : cases)
	{
		const std::string result = truncate_str(c.text, c.max);
		EXPECT_EQ(c.expected, result) << c.text << " " << c.max;
		EXPECT_LE(result.size(), std::max<size_t>(c.max, 0)) << c.text << " " << c.max;
	}
}
} // namespace
