// Where a system call's time is charged: the counter of each event category
// and, for I/O, of each descriptor kind, in each direction; what the enter
// event fetches ahead for it; and the intake's table of them by event type.
#include "analyzer/analyzer_parsers.h"
#include "counters/syscall_time.h"
#include "intake/intake_event_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

constexpr uint64_t DELTA = 700;
constexpr uint32_t BYTES = 50;

// Every value of the twenty base counters.
std::vector<uint64_t> values(const trovi_counters &c)
{
	std::vector<uint64_t> out;
	for(const trovi_time_values *t :
	    {&c.m_unknown, &c.m_other, &c.m_file, &c.m_net, &c.m_ipc, &c.m_memory, &c.m_process,
	     &c.m_sleep, &c.m_system, &c.m_signal, &c.m_user, &c.m_time, &c.m_wait,
	     &c.m_processing})
	{
		out.push_back(t->m_count);
		out.push_back(t->m_time_ns);
	}
	for(const trovi_bidirectional_values *t :
	    {static_cast<const trovi_bidirectional_values *>(&c.m_io_file),
	     static_cast<const trovi_bidirectional_values *>(&c.m_io_net),
	     static_cast<const trovi_bidirectional_values *>(&c.m_io_other), &c.m_wait_file,
	     &c.m_wait_net, &c.m_wait_ipc})
	{
		for(uint64_t v :
		    {uint64_t{t->m_count_in}, uint64_t{t->m_count_out}, uint64_t{t->m_count_other},
		     t->m_time_ns_in, t->m_time_ns_out, t->m_time_ns_other})
		{
			out.push_back(v);
		}
	}
	for(const trovi_time_bytes_values *t : {&c.m_io_file, &c.m_io_net, &c.m_io_other})
	{
		out.push_back(t->m_bytes_in);
		out.push_back(t->m_bytes_out);
		out.push_back(t->m_bytes_other);
	}
	return out;
}

struct charge_case
{
	uint32_t m_category;
	uint32_t m_subcategory;
	std::function<void(trovi_counters &)> m_expected; // nothing when empty

	std::string name() const
	{
		return "category " + std::to_string(m_category) + ", subcategory " +
		       std::to_string(m_subcategory);
	}
	trovi_evt::category category() const { return {m_category, m_subcategory}; }
};

std::function<void(trovi_counters &)> timed(trovi_time_values trovi_counter_block::*member)
{
	return [member](trovi_counters &c) { (c.*member).add(1, DELTA); };
}

std::vector<charge_case> charge_cases()
{
	std::vector<charge_case> cases;
	// Categories 0 to 11 in the order of the breakdown's first twelve counters.
	const std::vector<trovi_time_values trovi_counter_block::*> first = {
	    &trovi_counters::m_unknown, &trovi_counters::m_other, &trovi_counters::m_file,
	    &trovi_counters::m_net,     &trovi_counters::m_ipc,   &trovi_counters::m_memory,
	    &trovi_counters::m_process, &trovi_counters::m_sleep, &trovi_counters::m_system,
	    &trovi_counters::m_signal,  &trovi_counters::m_user,  &trovi_counters::m_time};
	for(uint32_t category = 0; category < first.size(); ++category)
	{
		cases.push_back({category, trovi_evt::SC_NONE, timed(first[category])});
	}
	cases.push_back(
	    {ZEK_EC_PROCESSING, trovi_evt::SC_NONE, timed(&trovi_counters::m_processing)});
	cases.push_back({ZEK_EC_WAIT, trovi_evt::SC_NONE, timed(&trovi_counters::m_wait)});

	using bytes_member = trovi_time_bytes_values trovi_counter_block::*;
	const struct
	{
		uint32_t m_subcategory;
		bytes_member m_member;
	} kinds[] = {{trovi_evt::SC_FILE, &trovi_counters::m_io_file},
	             {trovi_evt::SC_NET, &trovi_counters::m_io_net},
	             {trovi_evt::SC_OTHER, &trovi_counters::m_io_other},
	             {trovi_evt::SC_UNKNOWN, &trovi_counters::m_io_other},
	             {trovi_evt::SC_NONE, &trovi_counters::m_io_other},
	             {9, &trovi_counters::m_io_other}};
	for(const auto &kind : kinds)
	{
		const bytes_member m = kind.m_member;
		cases.push_back({ZEK_EC_IO_READ, kind.m_subcategory,
		                 [m](trovi_counters &c) { (c.*m).add_in(1, DELTA, BYTES); }});
		cases.push_back({ZEK_EC_IO_WRITE, kind.m_subcategory,
		                 [m](trovi_counters &c) { (c.*m).add_out(1, DELTA, BYTES); }});
		cases.push_back({ZEK_EC_IO_OTHER, kind.m_subcategory,
		                 [m](trovi_counters &c) { (c.*m).add_other(1, DELTA, BYTES); }});
	}
	// I/O on IPC descriptors is IPC time, without bytes, in every direction.
	for(uint32_t category : {ZEK_EC_IO_READ, ZEK_EC_IO_WRITE, ZEK_EC_IO_OTHER})
	{
		cases.push_back({category, trovi_evt::SC_IPC, timed(&trovi_counters::m_ipc)});
	}
	// Categories without a counter, flag bits included, charge nothing.
	for(uint32_t category : {13u, 31u, 35u, 63u, 65u, 128u, 256u, 32u | 256u, 64u | 128u})
	{
		cases.push_back({category, trovi_evt::SC_FILE, nullptr});
	}
	return cases;
}

TEST(syscall_time_test, each_category_and_descriptor_kind_charges_its_counter)
{
	for(const charge_case &test : charge_cases())
	{
		const std::string name = test.name();
		trovi_counters charged;
		const trovi_evt::category category = test.category();
		charge_syscall_time(charged, category, DELTA, BYTES, true);
		trovi_counters expected;
		if(test.m_expected)
		{
			test.m_expected(expected);
		}
		EXPECT_EQ(values(charged), values(expected)) << name;
	}
}

// What an enter event fetches ahead must hold every byte its exit changes.
TEST(syscall_time_test, the_span_fetched_ahead_holds_every_byte_the_charge_changes)
{
	for(const charge_case &test : charge_cases())
	{
		const std::string name = test.name();
		trovi_counters counters;
		const trovi_evt::category category = test.category();
		unsigned char before[sizeof(trovi_counters)];
		std::memcpy(before, &counters, sizeof(counters));
		charge_syscall_time(counters, category, DELTA, BYTES, true);
		unsigned char after[sizeof(trovi_counters)];
		std::memcpy(after, &counters, sizeof(counters));

		const syscall_time_span span = syscall_time_span_of(counters, category);
		const size_t from =
		    static_cast<size_t>(span.m_begin - reinterpret_cast<const char *>(&counters));
		size_t changed = 0;
		for(size_t i = 0; i < sizeof(counters); ++i)
		{
			if(before[i] != after[i])
			{
				++changed;
				EXPECT_TRUE(i >= from && i < from + span.m_size)
				    << name << ", byte " << i;
			}
		}
		EXPECT_EQ(changed != 0, static_cast<bool>(test.m_expected)) << name;
	}
}

TEST(syscall_time_test, a_call_without_count_adds_only_its_time_and_bytes)
{
	trovi_counters c;
	charge_syscall_time(c, {ZEK_EC_NET, trovi_evt::SC_NONE}, DELTA, BYTES, false);
	charge_syscall_time(c, {ZEK_EC_IO_WRITE, trovi_evt::SC_NET}, DELTA, BYTES, false);
	EXPECT_EQ(c.m_net.m_count, 0u);
	EXPECT_EQ(c.m_net.m_time_ns, DELTA);
	EXPECT_EQ(c.m_io_net.m_count_out, 0u);
	EXPECT_EQ(c.m_io_net.m_time_ns_out, DELTA);
	EXPECT_EQ(c.m_io_net.m_bytes_out, BYTES);
}

TEST(syscall_time_test, the_charge_records_one_duration_sample_in_the_estimator_of_its_direction)
{
	trovi_counters c;
	c.set_percentiles({50}, nullptr);
	charge_syscall_time(c, {ZEK_EC_IO_READ, trovi_evt::SC_FILE}, DELTA, BYTES, true);
	EXPECT_EQ(c.io_file_estimators().m_percentile_in->sample_count(), 1u);
	EXPECT_EQ(c.io_file_estimators().m_percentile_out->sample_count(), 0u);
	EXPECT_EQ(c.io_net_estimators().m_percentile_in->sample_count(), 0u);
}

// The intake charges by its table: for every type of the event table and
// every descriptor kind, as the type's category charges by the rule (an
// accept's as wait, an exit of processing without a call), and it takes
// the way of the generic calls, whose category is their call's, and of
// categories with flag bits beside I/O, whose counter is computed. A type
// the parsers take first never goes straight; every other tabled one does.
TEST(syscall_time_test, the_intakes_table_charges_each_type_as_its_category)
{
	const auto parsed_first = [](uint16_t type) {
		return trovi_analyzer_parsers::kind_by_type(type) !=
		       trovi_analyzer_parsers::event_kind::other;
	};
	const intake_event_types types(parsed_first);
	const zek_event_info *infos = morv_get_event_info_table();
	for(uint16_t type = 0; type < ZEK_EVENT_MAX; ++type)
	{
		const intake_event_type &entry = types[type];
		const uint32_t category = infos[type].category;
		const bool rowed = category >= ZEK_EC_IO_READ && category <= ZEK_EC_IO_OTHER;
		const bool computed = type <= 1 || ((category & ZEK_EC_IO_BASE) != 0 && !rowed);
		EXPECT_EQ((entry.m_flags & intake_event_type::c_computed) != 0, computed) << type;
		EXPECT_EQ((entry.m_flags & intake_event_type::c_exit) != 0, (type & 1) != 0)
		    << type;
		EXPECT_EQ((entry.m_flags & intake_event_type::c_uses_fd) != 0,
		          (infos[type].flags & ZEK_EF_USES_FD) != 0)
		    << type;
		EXPECT_EQ((entry.m_flags & intake_event_type::c_straight) != 0,
		          !computed && !parsed_first(type))
		    << type;
		if(computed)
		{
			continue;
		}
		const bool accept = type == 26 || type == 27 || type == 246 || type == 247;
		const uint32_t charged = accept && category == ZEK_EC_NET ? ZEK_EC_WAIT : category;
		EXPECT_EQ(entry.m_category, charged) << type;
		for(uint32_t kind = 0; kind < intake_event_types::c_kinds; ++kind)
		{
			const bool io = (entry.m_flags & intake_event_type::c_io) != 0;
			if(!io && kind != trovi_evt::SC_NONE)
			{
				continue;
			}
			trovi_counters by_table;
			charge_syscall_code(by_table,
			                    io ? types.io_code(entry, kind) : entry.m_code, DELTA,
			                    BYTES, true);
			trovi_counters by_rule;
			charge_syscall_time(by_rule, {charged, kind}, DELTA, BYTES,
			                    charged != ZEK_EC_PROCESSING);
			EXPECT_EQ(values(by_table), values(by_rule)) << type << ", kind " << kind;
		}
	}
	// A call whose category was lost is charged as uncategorised.
	trovi_counters lost;
	charge_syscall_code(lost, types.unknown_code(), DELTA, BYTES, true);
	trovi_counters unknown;
	charge_syscall_time(unknown, {ZEK_EC_UNKNOWN, trovi_evt::SC_NONE}, DELTA, BYTES, true);
	EXPECT_EQ(values(lost), values(unknown));
}

} // namespace
