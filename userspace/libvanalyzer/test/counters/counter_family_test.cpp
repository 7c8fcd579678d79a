// Time, byte and transaction counters: arithmetic, estimator slots and their
// messages.
#include "counters/percentile.h"
#include "counters/trovi_counter_bytes.h"
#include "counters/trovi_counter_time.h"
#include "counters/trovi_counter_time_bidirectional.h"
#include "counters/trovi_counter_time_bytes.h"
#include "counters/trovi_transaction_counters.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

namespace
{

// Two percentiles, so an estimator that gets written shows up as exactly two percentile entries in
// a message.
const std::set<double> s_percentiles = {50, 99};

// A call to add is one sample of its whole time, whatever its count: add(3, 900) records a single
// 900, not three samples of 300.
TEST(trovi_counter_time, one_sample_per_add)
{
	trovi_counter_time counter(&s_percentiles, nullptr);
	counter.add(3, 900);
	EXPECT_EQ(3u, counter.m_count);
	EXPECT_EQ(900u, counter.m_time_ns);
	ASSERT_TRUE(counter.m_percentile);
	EXPECT_EQ(1u, counter.m_percentile->sample_count());
	EXPECT_EQ(900, counter.m_percentile->percentiles().at(50));
}

// Count and time are multiplied by the sampling ratio of 4, and the percentage is in hundredths of
// a percent of the total times that ratio: 2000 * 10000 / (100000 * 4) is 50. A total of 0 gives 0
// instead of a division, and there is no cap at 10000, as the total of 1 shows.
TEST(trovi_counter_time, written_scaled_with_percentage)
{
	const struct
	{
		uint64_t m_total;
		uint32_t m_percentage;
	} cases[] = {{0, 0}, {100000, 50}, {2000, 2500}, {1, 5000000}};
	for(const auto &c : cases)
	{
		trovi_counter_time counter;
		counter.add(10, 2000);
		tavrixproto::counter_time message;
		// A stale value shows that the field is overwritten even when the total is 0.
		message.set_time_percentage(77);
		counter.to_protobuf(&message, c.m_total, 4);
		EXPECT_EQ(40u, message.count());
		EXPECT_EQ(8000u, message.time_ns());
		EXPECT_EQ(c.m_percentage, message.time_percentage()) << c.m_total;
		EXPECT_EQ(0, message.percentile_size());
		EXPECT_FALSE(message.has_percentile_data());
	}
}

// The denominator is carried from call to call and weights the average. The first call gives
// 1000000 / 10000000, which is 1000; the second alone would be 3000, and 4000000 over the summed
// 20000000 is 2000.
TEST(trovi_counter_time, coalesce_averages_percentages)
{
	trovi_counter_time first;
	first.add(1, 1000000);
	trovi_counter_time second;
	second.add(2, 3000000);
	tavrixproto::counter_time message;
	uint64_t denominator = 0;
	first.coalesce_protobuf(&message, 10000000, denominator, 1);
	EXPECT_EQ(1000u, message.time_percentage());
	second.coalesce_protobuf(&message, 10000000, denominator, 1);
	EXPECT_EQ(2000u, message.time_percentage());
	EXPECT_EQ(20000000u, denominator);
	EXPECT_EQ(3u, message.count());
	EXPECT_EQ(4000000u, message.time_ns());

	// With a total of 0 the percentage and the denominator stay as they are, while count and time
	// still grow by the doubled values: 3 + 2 * 2 is 7.
	second.coalesce_protobuf(&message, 0, denominator, 2);
	EXPECT_EQ(2000u, message.time_percentage());
	EXPECT_EQ(20000000u, denominator);
	EXPECT_EQ(7u, message.count());
	EXPECT_EQ(10000000u, message.time_ns());
}

// When either the count or the time to subtract exceeds what is held, both values drop to zero.
// From 4 and 100, subtracting 1 and 200 leaves 0 and 0, not 3 and 0. Unsigned fields would
// otherwise wrap to huge numbers.
TEST(trovi_counter_time, subtract_never_goes_below_zero)
{
	const struct
	{
		uint32_t m_n;
		uint64_t m_t;
		uint32_t m_count;
		uint64_t m_time;
	} cases[] = {{5, 10, 0, 0}, {1, 200, 0, 0}, {1, 10, 3, 90}, {4, 100, 0, 0}};
	for(const auto &c : cases)
	{
		trovi_counter_time counter;
		counter.add(4, 100);
		counter.subtract(c.m_n, c.m_t);
		EXPECT_EQ(c.m_count, counter.m_count) << c.m_n << " " << c.m_t;
		EXPECT_EQ(c.m_time, counter.m_time_ns) << c.m_n << " " << c.m_t;
	}
}

// Counters that share an estimator have already put their samples in the same place, so adding one
// to the other must sum the values but not merge the estimator: 2 samples stay 2 instead of
// becoming 4, while the count rises to 3.
TEST(trovi_counter_time, sharing_counters_do_not_merge_into_themselves)
{
	trovi_counter_time owner(&s_percentiles, nullptr);
	owner.add(1, 10);
	trovi_counter_time sharer(&s_percentiles, &owner);
	ASSERT_EQ(owner.m_percentile, sharer.m_percentile);
	// Building a sharing counter empties the shared estimator.
	EXPECT_EQ(0u, owner.m_percentile->sample_count());
	owner.add(1, 10);
	sharer.add(1, 20);
	owner.add(&sharer);
	EXPECT_EQ(2u, owner.m_percentile->sample_count());
	EXPECT_EQ(3u, owner.m_count);
}

// Estimators merge only when both sides have one. Adding a counter without one leaves the target's
// samples alone, and a counter without one gains the count but no estimator.
TEST(trovi_counter_time, add_merges_distinct_estimators)
{
	trovi_counter_time target(&s_percentiles, nullptr);
	trovi_counter_time source(&s_percentiles, nullptr);
	trovi_counter_time plain;
	source.add(1, 10);
	source.add(1, 30);
	target.add(&source);
	target.add(&plain);
	plain.add(&source);
	EXPECT_EQ(2u, target.m_percentile->sample_count());
	EXPECT_FALSE(plain.m_percentile);
	EXPECT_EQ(2u, plain.m_count);
}

// Unlike an add between two counters of the same kind, this one does not check for a shared
// estimator, so a merge into itself doubles the samples. Time in "other" has no estimator: it adds
// to count and time only.
TEST(trovi_counter_time, cross_kind_add_merges_both_directions_even_itself)
{
	trovi_counter_time_bidirectional io(&s_percentiles, nullptr);
	io.add_in(1, 10);
	io.add_out(1, 20);
	io.add_other(1, 30);
	trovi_counter_time total;
	total.m_percentile = io.m_percentile_in; // the same estimator on both sides
	total.add(&io);
	EXPECT_EQ(3u, total.m_count);
	EXPECT_EQ(60u, total.m_time_ns);
	// in merged into itself (1 + 1), then out (+ 1)
	EXPECT_EQ(3u, total.m_percentile->sample_count());

	trovi_counter_time_bytes bytes(&s_percentiles, nullptr);
	bytes.add_in(1, 5, 100);
	total.add(&bytes);
	EXPECT_EQ(4u, total.m_count);
	// Adding a time and bytes counter moves its count and time but none of its samples, so the
	// estimator stays at 3 while the count goes to 4.
	EXPECT_EQ(3u, total.m_percentile->sample_count());
}

// Writing the percentiles empties the estimator, so samples are reported once, in the message of
// their own interval. Count and time are left for the caller to clear, which is why m_count is
// still 100 afterwards.
TEST(trovi_counter_time, percentiles_written_once_then_reset)
{
	trovi_counter_time counter(&s_percentiles, nullptr);
	counter.set_serialize_pctl_data(true);
	for(uint64_t t = 1; t <= 100; ++t)
	{
		counter.add(1, t * 1000);
	}
	tavrixproto::counter_time message;
	counter.to_protobuf(&message, 0, 1);
	ASSERT_EQ(2, message.percentile_size());
	EXPECT_EQ(50u, message.percentile(0).percentile());
	// The samples run from 1000 to 100000 in steps of 1000, so the true median is 50500; the
	// estimate may be off by one and a half steps.
	EXPECT_NEAR(50500, message.percentile(0).value(), 1500);
	EXPECT_EQ(99u, message.percentile(1).percentile());
	EXPECT_TRUE(message.has_percentile_data());
	EXPECT_EQ(1000u, message.percentile_data().scale());
	EXPECT_EQ(0u, counter.m_percentile->sample_count());
	EXPECT_EQ(100u, counter.m_count);

	tavrixproto::counter_time again;
	counter.to_protobuf(&again, 0, 1);
	EXPECT_EQ(0, again.percentile_size());
	EXPECT_FALSE(again.has_percentile_data());
}

// Assignment moves the estimator out of the source, which is left with a null slot, while count
// and time are copied. The source can still be written afterwards, just without percentiles.
TEST(trovi_counter_time, assignment_takes_the_estimator)
{
	trovi_counter_time source(&s_percentiles, nullptr);
	source.add(2, 500);
	trovi_counter_time target(&s_percentiles, nullptr);
	// The raw pointer is kept for comparing identity, since the source no longer holds it after
	// the assignment.
	const percentile *taken = source.m_percentile.get();
	target = source;
	EXPECT_EQ(taken, target.m_percentile.get());
	EXPECT_FALSE(source.m_percentile);
	EXPECT_EQ(2u, target.m_count);
	tavrixproto::counter_time message;
	source.to_protobuf(&message, 0, 1);
	EXPECT_EQ(0, message.percentile_size());
	EXPECT_EQ(2u, message.count());

	trovi_counter_time without;
	without.add(1, 1);
	// A source without an estimator has nothing to hand over, so the target keeps the one it has
	// and takes over only the values.
	target = without;
	EXPECT_EQ(taken, target.m_percentile.get());
	EXPECT_EQ(1u, target.m_count);
}

// The copy constructor differs from assignment: it duplicates the estimator with its samples, so
// both sides go on independently. The flag for writing the digest is not carried over and has to
// be set again on the copy.
TEST(trovi_counter_time, copy_has_its_own_estimator)
{
	trovi_counter_time source(&s_percentiles, nullptr);
	source.set_serialize_pctl_data(true);
	source.add(1, 100);
	trovi_counter_time copy(source);
	ASSERT_TRUE(copy.m_percentile);
	EXPECT_NE(source.m_percentile, copy.m_percentile);
	EXPECT_EQ(1u, copy.m_percentile->sample_count());
	EXPECT_FALSE(copy.m_serialize_pctl_data);
	copy.add(1, 200);
	EXPECT_EQ(1u, source.m_percentile->sample_count());
}

// The estimator is emptied but not released, so the counter can take samples again without another
// set_percentiles call.
TEST(trovi_counter_time, clear_empties_values_and_estimator)
{
	trovi_counter_time counter(&s_percentiles, nullptr);
	counter.add(3, 300);
	counter.clear();
	EXPECT_EQ(0u, counter.m_count);
	EXPECT_EQ(0u, counter.m_time_ns);
	EXPECT_EQ(0u, counter.m_percentile->sample_count());
}

// A slot takes the estimator of the counter it is told to share with. If that counter has none, a
// non-empty percentile set gets a new estimator of its own, and an empty set gets none.
TEST(trovi_counter_percentile, slot_rule)
{
	trovi_counter_time with(&s_percentiles, nullptr);
	trovi_counter_time without;
	const std::set<double> none;
	EXPECT_TRUE(with.m_percentile);
	EXPECT_FALSE(without.m_percentile);
	trovi_counter_time from_empty_share(&s_percentiles, &without);
	EXPECT_TRUE(from_empty_share.m_percentile);
	EXPECT_NE(with.m_percentile, from_empty_share.m_percentile);
	trovi_counter_time empty_set(&none, nullptr);
	EXPECT_FALSE(empty_set.m_percentile);

	without.add(1, 5);
	// Changing the slot later leaves the values alone: the count of 1 is kept, first when the
	// estimator is shared and again when the empty set removes it.
	without.set_percentiles(s_percentiles, &with);
	EXPECT_EQ(with.m_percentile, without.m_percentile);
	EXPECT_EQ(1u, without.m_count);
	without.set_percentiles(none, nullptr);
	EXPECT_FALSE(without.m_percentile);
}

// The total of 2 + 3 + 4 includes "other", but the message carries in and out only, and the sample
// of add_other lands in neither estimator. Writing resets the estimators here as well; the digest
// is absent because set_serialize_pctl_data was not called.
TEST(trovi_counter_time_bidirectional, writes_in_and_out_only)
{
	trovi_counter_time_bidirectional counter(&s_percentiles, nullptr);
	counter.add_in(2, 100);
	counter.add_out(3, 200);
	counter.add_other(4, 300);
	EXPECT_EQ(9u, counter.get_tot_count());
	EXPECT_EQ(1u, counter.m_percentile_in->sample_count());
	EXPECT_EQ(1u, counter.m_percentile_out->sample_count());
	tavrixproto::counter_time_bidirectional message;
	counter.to_protobuf(&message, 2);
	EXPECT_EQ(4u, message.count_in());
	EXPECT_EQ(6u, message.count_out());
	EXPECT_EQ(200u, message.time_ns_in());
	EXPECT_EQ(400u, message.time_ns_out());
	EXPECT_EQ(2, message.percentile_in_size());
	EXPECT_EQ(2, message.percentile_out_size());
	EXPECT_FALSE(message.has_percentile_in_data());
	EXPECT_EQ(0u, counter.m_percentile_in->sample_count());
}

// Both forms scale by the ratio before they combine. Adding gives 7 + 50 * 2 = 107 for time out.
// The maximum compares the scaled value with the one already in the message: 9 beats 2 * 2 for
// count in, and an unset field counts as 0, so 3 * 2 wins for count out.
TEST(trovi_counter_time_bidirectional, coalesce_adds_and_keeps_maxima)
{
	trovi_counter_time_bidirectional counter;
	counter.add_in(2, 100);
	counter.add_out(3, 50);
	tavrixproto::counter_time_bidirectional sum;
	sum.set_count_in(1);
	sum.set_time_ns_out(7);
	counter.coalesce_protobuf_add(&sum, 2);
	EXPECT_EQ(5u, sum.count_in());
	EXPECT_EQ(6u, sum.count_out());
	EXPECT_EQ(200u, sum.time_ns_in());
	EXPECT_EQ(107u, sum.time_ns_out());

	tavrixproto::counter_time_bidirectional max;
	max.set_count_in(9);
	max.set_time_ns_out(1000);
	counter.coalesce_protobuf_max(&max, 2);
	EXPECT_EQ(9u, max.count_in());
	EXPECT_EQ(6u, max.count_out());
	EXPECT_EQ(200u, max.time_ns_in());
	EXPECT_EQ(1000u, max.time_ns_out());
}

// The byte sum is held in 32 bits and wraps before the ratio is applied, so the message gets 99 *
// 3 = 297.
TEST(trovi_counter_bytes, adds_and_writes_scaled)
{
	trovi_counter_bytes counter;
	counter.add_in(1, 100);
	counter.add_out(2, 300);
	trovi_counter_bytes other;
	other.add_in(1, 0xffffffff);
	counter.add(&other);
	tavrixproto::counter_bytes message;
	counter.to_protobuf(&message, 3);
	EXPECT_EQ(6u, message.count_in());
	EXPECT_EQ(6u, message.count_out());
	EXPECT_EQ(99u * 3, message.bytes_in()); // 100 + 2^32 - 1 wraps to 99
	EXPECT_EQ(900u, message.bytes_out());
}

TEST(trovi_counter_time_bytes, totals_and_cross_kind_adds)
{
	trovi_counter_time_bytes counter(&s_percentiles, nullptr);
	counter.add_in(1, 10, 10);
	counter.add_out(1, 20, 20);
	counter.add_other(1, 30, 30);
	EXPECT_EQ(30u, counter.get_tot_bytes());

	trovi_counter_time_bidirectional wait(&s_percentiles, nullptr);
	wait.add_in(2, 100);
	wait.add_out(3, 200);
	wait.add_other(4, 300);
	// With true, only times and samples are taken over: time in becomes 10 + 100 while count in
	// stays 1. With false, the counts are added too, giving 1 + 2 = 3. Bytes never change, as the
	// source has none.
	counter.add(&wait, true);
	EXPECT_EQ(1u, counter.m_count_in);
	EXPECT_EQ(110u, counter.m_time_ns_in);
	EXPECT_EQ(330u, counter.m_time_ns_other);
	EXPECT_EQ(2u, counter.m_percentile_in->sample_count());
	counter.add(&wait, false);
	EXPECT_EQ(3u, counter.m_count_in);
	EXPECT_EQ(5u, counter.m_count_other);
	EXPECT_EQ(30u, counter.get_tot_bytes());

	trovi_counter_time calls(&s_percentiles, nullptr);
	calls.add(6, 600);
	// A plain time counter has no direction, so it goes to "other": count 1 + 4 + 6 = 11, and time
	// 30 + 300 + 300 + 600 = 1230, since the wait time was added twice.
	counter.add(&calls);
	EXPECT_EQ(11u, counter.m_count_other);
	EXPECT_EQ(1230u, counter.m_time_ns_other);
	EXPECT_EQ(30u, counter.m_bytes_other);
}

// The percentages follow the same formula as for plain time counters: 1000 * 10000 / (10000 * 2)
// is 500 for time in.
TEST(trovi_counter_time_bytes, written_and_coalesced)
{
	trovi_counter_time_bytes counter;
	counter.add_in(1, 1000, 10);
	counter.add_out(2, 3000, 20);
	counter.add_other(3, 6000, 30);
	tavrixproto::counter_time_bytes message;
	counter.to_protobuf(&message, 10000, 2);
	EXPECT_EQ(2000u, message.time_ns_in());
	EXPECT_EQ(12000u, message.time_ns_other());
	EXPECT_EQ(500u, message.time_percentage_in());
	EXPECT_EQ(1500u, message.time_percentage_out());
	EXPECT_EQ(3000u, message.time_percentage_other());
	EXPECT_EQ(6u, message.count_other());
	EXPECT_EQ(40u, message.bytes_out());

	// Percentages are summed here, 500 + 500, and not averaged over a running denominator as the
	// plain time counter does it. A total of 0 adds nothing to them, while the scaled times still
	// grow by 2000 a call.
	counter.coalesce_protobuf(&message, 10000, 2);
	EXPECT_EQ(1000u, message.time_percentage_in());
	EXPECT_EQ(4000u, message.time_ns_in());
	EXPECT_EQ(12u, message.count_other());
	EXPECT_EQ(80u, message.bytes_out());
	counter.coalesce_protobuf(&message, 0, 2);
	EXPECT_EQ(1000u, message.time_percentage_in());
	EXPECT_EQ(6000u, message.time_ns_in());
}

// An estimator that exists but is empty must not leave percentiles of zero or an empty digest in
// the message. Each direction decides for itself: after add_out, only the out fields appear.
TEST(trovi_counter_time_bytes, estimator_without_samples_writes_nothing)
{
	trovi_counter_time_bytes counter(&s_percentiles, nullptr);
	counter.set_serialize_pctl_data(true);
	counter.add_other(1, 10, 10);
	tavrixproto::counter_time_bytes message;
	counter.to_protobuf(&message, 0, 1);
	EXPECT_EQ(0, message.percentile_in_size());
	EXPECT_EQ(0, message.percentile_out_size());
	EXPECT_FALSE(message.has_percentile_in_data());
	EXPECT_FALSE(message.has_percentile_out_data());

	counter.add_out(1, 10, 10);
	counter.to_protobuf(&message, 0, 1);
	EXPECT_EQ(2, message.percentile_out_size());
	EXPECT_TRUE(message.has_percentile_out_data());
	EXPECT_FALSE(message.has_percentile_in_data());
}

// Only a call with a count of 1 can set the maximum, because the time of a larger count belongs to
// several transactions: {2, 1000} leaves 50 in place. The count in the maximum stays 1, while the
// total count reaches 1 + 1 + 2 + 1 + 1 = 6.
TEST(trovi_transaction_counters, longest_single_transaction)
{
	trovi_transaction_counters counters;
	const struct
	{
		uint32_t m_n;
		uint64_t m_t;
		uint64_t m_max;
	} steps[] = {{1, 50, 50}, {1, 30, 50}, {2, 1000, 50}, {1, 50, 50}, {1, 80, 80}};
	for(const auto &s : steps)
	{
		counters.add_in(s.m_n, s.m_t);
		EXPECT_EQ(1u, counters.get_max_counter()->m_count_in);
		EXPECT_EQ(s.m_max, counters.get_max_counter()->m_time_ns_in) << s.m_t;
	}
	EXPECT_EQ(6u, counters.get_counter()->m_count_in);
	EXPECT_EQ(0u, counters.get_max_counter()->m_count_out);

	counters.add_out(2, 500);
	EXPECT_EQ(0u, counters.get_max_counter()->m_count_out);
	EXPECT_EQ(0u, counters.get_max_counter()->m_time_ns_out);
}

// Totals are summed, but the maximum is chosen per direction: 90 replaces 10, later smaller or
// empty sets leave it alone, and its count stays 1 instead of growing with each add.
TEST(trovi_transaction_counters, add_keeps_the_larger_maximum)
{
	trovi_transaction_counters small;
	small.add_in(1, 10);
	trovi_transaction_counters large;
	large.add_in(1, 90);
	large.add_out(1, 5);
	trovi_transaction_counters empty;

	trovi_transaction_counters target = small;
	target.add(&large);
	EXPECT_EQ(90u, target.m_max_counter.m_time_ns_in);
	EXPECT_EQ(5u, target.m_max_counter.m_time_ns_out);
	EXPECT_EQ(2u, target.m_counter.m_count_in);
	target.add(&small);
	EXPECT_EQ(90u, target.m_max_counter.m_time_ns_in);
	target.add(&empty);
	EXPECT_EQ(90u, target.m_max_counter.m_time_ns_in);
	EXPECT_EQ(1u, target.m_max_counter.m_count_in);
}

// The empty test that lets add and clear pass a set by: any one value, or
// an estimator sample alone, makes the set one to add and to clear.
TEST(trovi_transaction_counters, a_single_value_is_added_and_cleared)
{
	using field = uint64_t (*)(trovi_transaction_counters &);
	// Each row writes one part of an otherwise empty set and reads the same part back. The sample
	// rows call add with 0 and 0, which changes no count or time but still records a sample, so
	// emptiness cannot be judged from the values alone.
	const struct
	{
		const char *name;
		void (*write)(trovi_transaction_counters &);
		field read;
	} cases[] = {
	    {"count in", [](trovi_transaction_counters &c) { c.m_counter.m_count_in = 3; },
	     [](trovi_transaction_counters &c) -> uint64_t { return c.m_counter.m_count_in; }},
	    {"count out", [](trovi_transaction_counters &c) { c.m_counter.m_count_out = 3; },
	     [](trovi_transaction_counters &c) -> uint64_t { return c.m_counter.m_count_out; }},
	    {"count other", [](trovi_transaction_counters &c) { c.m_counter.m_count_other = 3; },
	     [](trovi_transaction_counters &c) -> uint64_t { return c.m_counter.m_count_other; }},
	    {"time in", [](trovi_transaction_counters &c) { c.m_counter.m_time_ns_in = 3; },
	     [](trovi_transaction_counters &c) { return c.m_counter.m_time_ns_in; }},
	    {"time out", [](trovi_transaction_counters &c) { c.m_counter.m_time_ns_out = 3; },
	     [](trovi_transaction_counters &c) { return c.m_counter.m_time_ns_out; }},
	    {"time other", [](trovi_transaction_counters &c) { c.m_counter.m_time_ns_other = 3; },
	     [](trovi_transaction_counters &c) { return c.m_counter.m_time_ns_other; }},
	    {"longest in alone",
	     [](trovi_transaction_counters &c)
	     {
		     // Only the maximum is set and the totals stay 0, a state that add_in with a count of
		     // 1 does not produce, so the test depends on the maximum itself.
		     c.m_max_counter.m_count_in = 1;
		     c.m_max_counter.m_time_ns_in = 3;
	     },
	     [](trovi_transaction_counters &c) { return c.m_max_counter.m_time_ns_in; }},
	    {"longest out alone",
	     [](trovi_transaction_counters &c)
	     {
		     c.m_max_counter.m_count_out = 1;
		     c.m_max_counter.m_time_ns_out = 3;
	     },
	     [](trovi_transaction_counters &c) { return c.m_max_counter.m_time_ns_out; }},
	    {"an in sample alone", [](trovi_transaction_counters &c) { c.add_in(0, 0); },
	     [](trovi_transaction_counters &c) -> uint64_t
	     { return c.m_counter.m_percentile_in->sample_count(); }},
	    {"an out sample alone", [](trovi_transaction_counters &c) { c.add_out(0, 0); },
	     [](trovi_transaction_counters &c) -> uint64_t
	     { return c.m_counter.m_percentile_out->sample_count(); }},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		trovi_transaction_counters source(&s_percentiles, nullptr);
		c.write(source);
		const uint64_t written = c.read(source);
		// Makes sure the row wrote something; otherwise the comparison with the sum below would
		// hold trivially as 0 == 0.
		ASSERT_NE(0u, written);
		EXPECT_FALSE(source.is_empty());

		trovi_transaction_counters sum(&s_percentiles, nullptr);
		EXPECT_TRUE(sum.is_empty());
		sum.add(&source);
		EXPECT_EQ(written, c.read(sum));

		source.clear();
		// For the sample rows this reads through the estimator pointer, so clear has to empty the
		// estimator and leave it in place.
		EXPECT_EQ(0u, c.read(source));
		EXPECT_TRUE(source.is_empty());
	}
}

// Sampling scales sums, but the longest transaction is one observed value, so 100 is written as
// 400 in the total and as 100 in the maximum. The maximum also has no estimator, even after
// set_percentiles.
TEST(trovi_transaction_counters, maximum_is_written_unscaled)
{
	trovi_transaction_counters counters(&s_percentiles, nullptr);
	EXPECT_FALSE(counters.m_has_percentiles);
	counters.set_percentiles(s_percentiles, nullptr);
	EXPECT_TRUE(counters.m_has_percentiles);
	EXPECT_FALSE(counters.m_max_counter.m_percentile_in);
	counters.add_in(1, 100);
	counters.add_out(1, 40);
	tavrixproto::counter_time_bidirectional total;
	tavrixproto::counter_time_bidirectional max;
	counters.to_protobuf(&total, &max, 4);
	EXPECT_EQ(400u, total.time_ns_in());
	EXPECT_EQ(4u, total.count_in());
	EXPECT_EQ(2, total.percentile_in_size());
	EXPECT_EQ(100u, max.time_ns_in());
	EXPECT_EQ(1u, max.count_in());
	EXPECT_EQ(40u, max.time_ns_out());

	tavrixproto::counter_time_bidirectional coalesced_total;
	tavrixproto::counter_time_bidirectional coalesced_max;
	coalesced_max.set_time_ns_in(150);
	counters.coalesce_protobuf(&coalesced_total, &coalesced_max, 4);
	// The second call tells adding from taking the maximum: the total reaches 2 * 400, while the
	// maximum keeps the 150 already in the message and a time out of 40.
	counters.coalesce_protobuf(&coalesced_total, &coalesced_max, 4);
	EXPECT_EQ(800u, coalesced_total.time_ns_in());
	EXPECT_EQ(150u, coalesced_max.time_ns_in());
	EXPECT_EQ(40u, coalesced_max.time_ns_out());
	EXPECT_EQ(1u, coalesced_max.count_out());
}

// A set built with a null percentile pointer still gets an estimator by sharing. Assignment then
// takes the pointer from the second set only; the first goes on holding the same estimator.
TEST(trovi_transaction_counters, shares_and_assigns_the_estimator)
{
	trovi_transaction_counters first(&s_percentiles, nullptr);
	trovi_transaction_counters second(nullptr, &first);
	EXPECT_EQ(first.m_counter.m_percentile_in, second.m_counter.m_percentile_in);
	second.add_in(1, 7);
	trovi_transaction_counters assigned;
	assigned = second;
	EXPECT_FALSE(second.m_counter.m_percentile_in);
	EXPECT_EQ(first.m_counter.m_percentile_in, assigned.m_counter.m_percentile_in);
	EXPECT_EQ(7u, assigned.m_max_counter.m_time_ns_in);
}

} // namespace
