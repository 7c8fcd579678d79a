// Counter sets: which categories make up each derived total, the activity
// shares and the written messages.
#include "counters/percentile.h"
#include "counters/syscall_time.h"
#include "counters/trovi_counters.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{

struct category_case
{
	const char *m_name;
	std::function<void(trovi_counters &)> m_fill; // 1 call of 1,000 ns
	uint64_t m_other;
	uint64_t m_wait;
	uint64_t m_file;
	uint64_t m_net;
	uint64_t m_ipc;
	uint64_t m_relevant;
	uint32_t m_relevant_count;
};

void add_category(std::vector<category_case> &cases, const char *name,
                  trovi_time_values trovi_counter_block::*member, uint64_t other, uint64_t wait,
                  uint64_t file, uint64_t net, uint64_t ipc, uint64_t relevant)
{
	cases.push_back({name, [member](trovi_counters &c) { (c.*member).add(1, 1000); }, other,
	                 wait, file, net, ipc, relevant, relevant != 0 ? 1u : 0u});
}

std::vector<category_case> category_cases()
{
	std::vector<category_case> cases;
	add_category(cases, "unknown", &trovi_counters::m_unknown, 0, 0, 0, 0, 0, 0);
	for(auto member :
	    {&trovi_counters::m_other, &trovi_counters::m_memory, &trovi_counters::m_process,
	     &trovi_counters::m_system, &trovi_counters::m_signal, &trovi_counters::m_user,
	     &trovi_counters::m_time})
	{
		add_category(cases, "other-like", member, 1000, 0, 0, 0, 0, 1000);
	}
	add_category(cases, "file", &trovi_counters::m_file, 0, 0, 1000, 0, 0, 1000);
	add_category(cases, "net", &trovi_counters::m_net, 0, 0, 0, 1000, 0, 1000);
	add_category(cases, "ipc", &trovi_counters::m_ipc, 0, 0, 0, 0, 1000, 0);
	add_category(cases, "sleep", &trovi_counters::m_sleep, 0, 1000, 0, 0, 0, 0);
	add_category(cases, "wait", &trovi_counters::m_wait, 0, 1000, 0, 0, 0, 0);
	add_category(cases, "processing", &trovi_counters::m_processing, 0, 0, 0, 0, 0, 1000);
	const auto io = [&cases](const char *name, std::function<void(trovi_counters &)> fill,
	                         uint64_t file, uint64_t net, uint64_t ipc, uint64_t relevant,
	                         uint32_t count) {
		cases.push_back({name, fill, 0, 0, file, net, ipc, relevant, count});
	};
	io(
	    "file read", [](trovi_counters &c) { c.m_io_file.add_in(1, 1000, 10); }, 1000, 0, 0,
	    1000, 1);
	io(
	    "file write", [](trovi_counters &c) { c.m_io_file.add_out(1, 1000, 10); }, 1000, 0, 0,
	    1000, 1);
	io(
	    "file other I/O", [](trovi_counters &c) { c.m_io_file.add_other(1, 1000, 10); }, 1000,
	    0, 0, 1000, 1);
	io(
	    "net read", [](trovi_counters &c) { c.m_io_net.add_in(1, 1000, 10); }, 0, 0, 0, 0, 1);
	io(
	    "net write", [](trovi_counters &c) { c.m_io_net.add_out(1, 1000, 10); }, 0, 1000, 0,
	    1000, 1);
	io(
	    "other I/O", [](trovi_counters &c) { c.m_io_other.add_in(1, 1000, 10); }, 0, 0, 0, 0,
	    0);
	io(
	    "file wait", [](trovi_counters &c) { c.m_wait_file.add_in(1, 1000); }, 1000, 0, 0, 1000,
	    0);
	io(
	    "net wait", [](trovi_counters &c) { c.m_wait_net.add_out(1, 1000); }, 0, 1000, 0, 1000,
	    0);
	io(
	    "ipc wait", [](trovi_counters &c) { c.m_wait_ipc.add_other(1, 1000); }, 0, 0, 1000, 0,
	    0);
	return cases;
}

TEST(trovi_counters, each_category_feeds_its_totals)
{
	for(const category_case &c : category_cases())
	{
		trovi_counters counters;
		c.m_fill(counters);
		counters.calculate_totals();
		EXPECT_EQ(c.m_other, counters.get_total_other_time()) << c.m_name;
		EXPECT_EQ(c.m_wait, counters.get_total_wait_time()) << c.m_name;
		EXPECT_EQ(c.m_file, counters.get_total_file_time()) << c.m_name;
		EXPECT_EQ(c.m_net, counters.get_total_net_time()) << c.m_name;
		EXPECT_EQ(c.m_ipc, counters.get_total_ipc_time()) << c.m_name;
		EXPECT_EQ(c.m_relevant, counters.m_tot_relevant.m_time_ns) << c.m_name;
		EXPECT_EQ(c.m_relevant_count, counters.m_tot_relevant.m_count) << c.m_name;
	}
}

TEST(trovi_counters, network_reads_keep_count_and_bytes_but_not_time)
{
	trovi_counters counters;
	counters.m_io_net.add_in(2, 1000, 700);
	counters.calculate_totals();
	EXPECT_EQ(0u, counters.m_tot_io_net.m_time_ns_in);
	EXPECT_EQ(2u, counters.m_tot_io_net.m_count_in);
	EXPECT_EQ(700u, counters.m_tot_io_net.m_bytes_in);
	EXPECT_EQ(0u, counters.m_tot_relevant.m_time_ns);
	EXPECT_EQ(1000u, counters.m_io_net.m_time_ns_in);
}

TEST(trovi_counters, totals_are_rebuilt_not_accumulated)
{
	trovi_counters counters;
	counters.m_other.add(1, 100);
	counters.m_io_file.add_out(1, 300, 5);
	counters.calculate_totals();
	counters.calculate_totals();
	EXPECT_EQ(100u, counters.get_total_other_time());
	EXPECT_EQ(300u, counters.get_total_file_time());
	EXPECT_EQ(400u, counters.m_tot_relevant.m_time_ns);
	counters.clear();
	// clear leaves the totals; the next computation empties them.
	EXPECT_EQ(400u, counters.m_tot_relevant.m_time_ns);
	counters.calculate_totals();
	EXPECT_EQ(0u, counters.m_tot_relevant.m_time_ns);
}

TEST(trovi_counters, activity_shares)
{
	trovi_counters counters;
	counters.calculate_totals();
	for(double share : {counters.get_processing_percentage(), counters.get_file_percentage(),
	                    counters.get_net_percentage(), counters.get_other_percentage()})
	{
		EXPECT_EQ(0, share);
	}
	counters.m_processing.add(1, 1000);
	counters.m_other.add(1, 1000);
	counters.m_io_file.add_out(1, 2000, 1);
	counters.m_sleep.add(1, 50000);
	counters.calculate_totals();
	EXPECT_DOUBLE_EQ(0.25, counters.get_processing_percentage());
	EXPECT_DOUBLE_EQ(0.25, counters.get_other_percentage());
	EXPECT_DOUBLE_EQ(0.5, counters.get_file_percentage());
	EXPECT_DOUBLE_EQ(0, counters.get_net_percentage());
}

TEST(trovi_counters, writes_four_categories)
{
	trovi_counters counters;
	tavrixproto::time_categories idle;
	counters.to_protobuf(&idle, 1);
	ASSERT_TRUE(idle.has_other());
	EXPECT_EQ(0u, idle.other().time_percentage());
	EXPECT_EQ(0u, idle.io_file().time_percentage_out());

	counters.m_processing.add(1, 1000);
	counters.m_memory.add(2, 3000);
	counters.m_io_net.add_out(1, 4000, 64);
	counters.m_sleep.add(1, 9000);
	tavrixproto::time_categories message;
	counters.to_protobuf(&message, 2);
	EXPECT_EQ(4u, message.other().count());
	EXPECT_EQ(6000u, message.other().time_ns());
	// Shares of the relevant 8,000 ns times the sampling ratio.
	EXPECT_EQ(1875u, message.other().time_percentage());
	EXPECT_EQ(2500u, message.io_net().time_percentage_out());
	EXPECT_EQ(128u, message.io_net().bytes_out());
	EXPECT_EQ(625u, message.processing().time_percentage());
	EXPECT_TRUE(message.has_io_file());
	EXPECT_FALSE(message.has_sleep());
	EXPECT_FALSE(message.has_wait());
	EXPECT_FALSE(message.has_memory());

	tavrixproto::transaction_breakdown_categories breakdown;
	counters.to_reqprotobuf(&breakdown, 1);
	EXPECT_EQ(3750u, breakdown.other().time_percentage());
	EXPECT_EQ(4000u, breakdown.io_net().time_ns_out());
	EXPECT_EQ(1000u, breakdown.processing().time_ns());
}

TEST(trovi_counters, coalesced_sets_share_denominators)
{
	trovi_counters first;
	first.m_other.add(1, 1000);
	first.m_processing.add(1, 3000);
	trovi_counters second;
	second.m_other.add(1, 3000);
	second.m_processing.add(1, 1000);
	uint64_t other_denominator = 0;
	uint64_t processing_denominator = 0;
	tavrixproto::time_categories message;
	first.coalesce_protobuf(&message, 1, other_denominator, processing_denominator);
	second.coalesce_protobuf(&message, 1, other_denominator, processing_denominator);
	EXPECT_EQ(4000u, message.other().time_ns());
	EXPECT_EQ(5000u, message.other().time_percentage());
	EXPECT_EQ(5000u, message.processing().time_percentage());
	EXPECT_EQ(8000u, other_denominator);
	EXPECT_EQ(8000u, processing_denominator);

	tavrixproto::transaction_breakdown_categories breakdown;
	uint64_t d1 = 0;
	uint64_t d2 = 0;
	first.coalesce_reqprotobuf(&breakdown, 2, d1, d2);
	EXPECT_EQ(2000u, breakdown.other().time_ns());
	EXPECT_EQ(8000u, d1);
}

TEST(trovi_counters, get_total_adds_to_what_out_holds)
{
	trovi_counters counters;
	counters.m_other.add(1, 10);
	counters.m_io_file.add_in(1, 20, 5);
	counters.m_wait_net.add_out(1, 30);
	counters.m_wait.add(1, 40);
	counters.m_processing.add(1, 50);
	trovi_counter_time out;
	out.add(2, 1000);
	counters.get_total(&out);
	EXPECT_EQ(7u, out.m_count);
	EXPECT_EQ(1150u, out.m_time_ns);
}

using time_member = trovi_time_values trovi_counter_block::*;
using bidi_member = trovi_bidirectional_values trovi_counter_block::*;
using bytes_member = trovi_time_bytes_values trovi_counter_block::*;
// The base counters, each kind in its own list.
constexpr time_member c_times[] = {
    &trovi_counters::m_unknown, &trovi_counters::m_other,     &trovi_counters::m_file,
    &trovi_counters::m_net,     &trovi_counters::m_ipc,       &trovi_counters::m_memory,
    &trovi_counters::m_process, &trovi_counters::m_sleep,     &trovi_counters::m_system,
    &trovi_counters::m_signal,  &trovi_counters::m_user,      &trovi_counters::m_time,
    &trovi_counters::m_wait,    &trovi_counters::m_processing};
constexpr bidi_member c_waits[] = {&trovi_counters::m_wait_file, &trovi_counters::m_wait_net,
                                   &trovi_counters::m_wait_ipc};
constexpr bytes_member c_ios[] = {&trovi_counters::m_io_file, &trovi_counters::m_io_net,
                                  &trovi_counters::m_io_other};

// Every base counter and direction on its own, the totals (which do not
// count), all of them at once, and sums past 32 bits.
TEST(trovi_counters, get_total_count_is_the_count_of_get_total)
{
	const auto fill_bidi = [](trovi_bidirectional_values &c, uint32_t n)
	{
		c.add_in(n, 1);
		c.add_out(n + 1, 1);
		c.add_other(n + 2, 1);
	};

	std::vector<std::pair<std::string, std::function<void(trovi_counters &)>>> cases;
	cases.emplace_back("empty", [](trovi_counters &) {});
	for(size_t i = 0; i < std::size(c_times); ++i)
	{
		cases.emplace_back("time " + std::to_string(i),
		                   [m = c_times[i], i](trovi_counters &c)
		                   { (c.*m).add(static_cast<uint32_t>(i + 1), 10); });
	}
	for(size_t i = 0; i < std::size(c_waits); ++i)
	{
		cases.emplace_back("wait " + std::to_string(i),
		                   [m = c_waits[i], fill_bidi](trovi_counters &c)
		                   { fill_bidi(c.*m, 3); });
	}
	for(size_t i = 0; i < std::size(c_ios); ++i)
	{
		cases.emplace_back("io " + std::to_string(i),
		                   [m = c_ios[i], fill_bidi](trovi_counters &c)
		                   { fill_bidi(c.*m, 5); });
	}
	cases.emplace_back("totals only",
	                   [](trovi_counters &c)
	                   {
		                   c.m_tot_other.add(4, 1);
		                   c.m_tot_relevant.add(5, 1);
		                   c.m_tot_io_net.add_in(6, 1, 1);
	                   });
	const auto all = [&](trovi_counters &c, uint32_t n)
	{
		for(time_member m : c_times)
		{
			(c.*m).add(n, 1);
		}
		for(bidi_member m : c_waits)
		{
			fill_bidi(c.*m, n);
		}
		for(bytes_member m : c_ios)
		{
			fill_bidi(c.*m, n);
		}
	};
	cases.emplace_back("all", [&all](trovi_counters &c) { all(c, 7); });
	cases.emplace_back("past 32 bits", [&all](trovi_counters &c) { all(c, 0x20000000u); });
	cases.emplace_back("one counter at its limit and one more",
	                   [](trovi_counters &c)
	                   {
		                   c.m_file.add(UINT32_MAX, 1);
		                   c.m_wait_net.add_out(2, 1);
	                   });

	for(const auto &[name, fill] : cases)
	{
		SCOPED_TRACE(name);
		trovi_counters counters;
		fill(counters);
		trovi_counter_time total;
		counters.get_total(&total);
		EXPECT_EQ(total.m_count, counters.get_total_count());
	}
	trovi_counters wrapped;
	all(wrapped, 0x20000000u);
	EXPECT_LT(wrapped.get_total_count(), 0x20000000u) << "the sum wraps at 32 bits";
}

TEST(trovi_counters, add_sums_base_counters_only)
{
	trovi_counters target;
	target.m_time.add(1, 5);
	target.calculate_totals();
	trovi_counters source;
	source.m_time.add(2, 10);
	source.m_wait_ipc.add_in(1, 7);
	source.calculate_totals();
	target.add(&source);
	EXPECT_EQ(3u, target.m_time.m_count);
	EXPECT_EQ(7u, target.m_wait_ipc.m_time_ns_in);
	EXPECT_EQ(5u, target.get_total_other_time());
}

// Each count, time and byte field of the base counters in a fixed order, with
// its name for a failure message: the wide ones, then the narrow.
std::pair<std::vector<std::pair<std::string, uint64_t *>>,
          std::vector<std::pair<std::string, uint32_t *>>>
fields(trovi_counters &c)
{
	std::vector<std::pair<std::string, uint64_t *>> out;
	std::vector<std::pair<std::string, uint32_t *>> narrow;
	for(size_t i = 0; i < std::size(c_times); ++i)
	{
		const std::string name = "time " + std::to_string(i);
		narrow.emplace_back(name + " count", &(c.*c_times[i]).m_count);
		out.emplace_back(name + " time", &(c.*c_times[i]).m_time_ns);
	}
	const auto bidi = [&](const std::string &name, trovi_bidirectional_values &b)
	{
		narrow.emplace_back(name + " count in", &b.m_count_in);
		narrow.emplace_back(name + " count out", &b.m_count_out);
		narrow.emplace_back(name + " count other", &b.m_count_other);
		out.emplace_back(name + " time in", &b.m_time_ns_in);
		out.emplace_back(name + " time out", &b.m_time_ns_out);
		out.emplace_back(name + " time other", &b.m_time_ns_other);
	};
	for(size_t i = 0; i < std::size(c_waits); ++i)
	{
		bidi("wait " + std::to_string(i), c.*c_waits[i]);
	}
	for(size_t i = 0; i < std::size(c_ios); ++i)
	{
		const std::string name = "io " + std::to_string(i);
		trovi_time_bytes_values &io = c.*c_ios[i];
		bidi(name, io);
		narrow.emplace_back(name + " bytes in", &io.m_bytes_in);
		narrow.emplace_back(name + " bytes out", &io.m_bytes_out);
		narrow.emplace_back(name + " bytes other", &io.m_bytes_other);
	}
	return std::make_pair(out, narrow);
}

// Every count, time and byte field of the twenty base counters on its own
// value: add sums each into its own field, clear empties each, and neither
// touches the totals. The I/O estimators merge on add and empty on clear.
TEST(trovi_counters, add_and_clear_reach_every_base_field)
{
	const auto fill = [&](trovi_counters &c, uint64_t base)
	{
		auto [wide, narrow] = fields(c);
		uint64_t value = base;
		for(auto &field : wide)
		{
			*field.second = value++;
		}
		for(auto &field : narrow)
		{
			*field.second = static_cast<uint32_t>(value++);
		}
	};

	const std::set<double> percentiles = {50};
	trovi_counters target;
	trovi_counters source;
	target.set_percentiles(percentiles, nullptr);
	source.set_percentiles(percentiles, nullptr);
	fill(target, 1000);
	fill(source, 1);
	target.io_net_estimators().m_percentile_in->add(5);
	source.io_net_estimators().m_percentile_in->add(7);
	source.io_file_estimators().m_percentile_out->add(9);
	target.calculate_totals();
	const uint64_t relevant = target.m_tot_relevant.m_time_ns;
	const uint64_t other = target.get_total_other_time();
	const uint64_t file_in = target.m_tot_io_file.m_time_ns_in;
	source.m_tot_relevant.add(3, 4);
	source.m_tot_io_net.add_out(5, 6, 7);

	target.add(&source);
	{
		auto [wide, narrow] = fields(target);
		uint64_t value = 1;
		for(auto &field : wide)
		{
			EXPECT_EQ(value + 999 + value, *field.second) << field.first;
			++value;
		}
		for(auto &field : narrow)
		{
			EXPECT_EQ(static_cast<uint32_t>(value + 999 + value), *field.second)
			    << field.first;
			++value;
		}
	}
	EXPECT_EQ(relevant, target.m_tot_relevant.m_time_ns) << "totals are not added";
	EXPECT_EQ(other, target.get_total_other_time());
	EXPECT_EQ(file_in, target.m_tot_io_file.m_time_ns_in);
	EXPECT_EQ(2u, target.io_net_estimators().m_percentile_in->sample_count());
	EXPECT_EQ(1u, target.io_file_estimators().m_percentile_out->sample_count());

	target.clear();
	{
		auto [wide, narrow] = fields(target);
		for(auto &field : wide)
		{
			EXPECT_EQ(0u, *field.second) << field.first;
		}
		for(auto &field : narrow)
		{
			EXPECT_EQ(0u, *field.second) << field.first;
		}
	}
	EXPECT_EQ(relevant, target.m_tot_relevant.m_time_ns) << "clear keeps the totals";
	EXPECT_EQ(file_in, target.m_tot_io_file.m_time_ns_in);
	EXPECT_EQ(0u, target.io_net_estimators().m_percentile_in->sample_count());
	EXPECT_EQ(0u, target.io_file_estimators().m_percentile_out->sample_count());
	EXPECT_EQ(1u, source.io_net_estimators().m_percentile_in->sample_count())
	    << "the source stays";
}

// The all-clear test reads the block whole: any one field set alone, to its
// lowest or its highest bit, makes it not clear, and a clear makes it clear.
TEST(trovi_counters, value_bits_see_every_base_field_alone)
{
	trovi_counters counters;
	EXPECT_EQ(0u, counters.value_bits()) << "a new set";
	const size_t wide = fields(counters).first.size();
	const size_t narrow = fields(counters).second.size();
	ASSERT_EQ(73u, wide + narrow) << "every field of the twenty counters";
	for(size_t i = 0; i < wide + narrow; ++i)
	{
		for(const bool high : {false, true})
		{
			auto [wides, narrows] = fields(counters);
			const std::string name =
			    i < wide ? wides[i].first : narrows[i - wide].first;
			if(i < wide)
			{
				*wides[i].second = high ? uint64_t{1} << 63 : 1;
			}
			else
			{
				*narrows[i - wide].second = high ? uint32_t{1} << 31 : 1;
			}
			EXPECT_NE(0u, counters.value_bits()) << name << (high ? ", high bit" : "");
			counters.clear();
			EXPECT_EQ(0u, counters.value_bits()) << name;
		}
	}
}

TEST(trovi_counters, percentiles_reach_the_io_totals)
{
	const std::set<double> percentiles = {50};
	trovi_counters counters;
	counters.set_percentiles(percentiles, nullptr);
	EXPECT_EQ(percentiles, counters.m_percentiles);
	static_assert(std::is_trivially_copyable_v<trovi_counter_block>,
	              "the other base counters have no estimator to take");
	for(uint64_t t = 1; t <= 9; ++t)
	{
		// Samples come with the charge, the estimators being beside the values.
		charge_syscall_time(counters, {ZEK_EC_IO_READ, trovi_evt::SC_NET}, t * 100, 1,
		                    true);
		charge_syscall_time(counters, {ZEK_EC_IO_WRITE, trovi_evt::SC_FILE}, t * 10, 1,
		                    true);
	}
	tavrixproto::time_categories message;
	counters.to_protobuf(&message, 1);
	ASSERT_EQ(1, message.io_net().percentile_in_size());
	EXPECT_EQ(500u, message.io_net().percentile_in(0).value());
	ASSERT_EQ(1, message.io_file().percentile_out_size());
	EXPECT_EQ(50u, message.io_file().percentile_out(0).value());
	// The base counters keep their samples; only the written totals are emptied.
	EXPECT_EQ(9u, counters.io_net_estimators().m_percentile_in->sample_count());

	trovi_counters sharer;
	sharer.set_percentiles(counters.m_percentiles, &counters);
	EXPECT_EQ(counters.io_net_estimators().m_percentile_in,
	          sharer.io_net_estimators().m_percentile_in);
	EXPECT_EQ(counters.m_tot_io_file.m_percentile_out, sharer.m_tot_io_file.m_percentile_out);
	counters.set_percentiles(counters.m_percentiles, nullptr);
	EXPECT_EQ(percentiles, counters.m_percentiles);
}

} // namespace
