// Error, system-call and connection counters.
#include "counters/trovi_connection_counters.h"
#include "counters/trovi_error_counters.h"
#include "counters/trovi_syscall_counters.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST(trovi_error_counters, zero_fields_stay_unset)
{
	trovi_error_counters errors;
	errors.m_count = 5;
	errors.m_count_file_open = 2;
	tavrixproto::counter_syscall_errors message;
	errors.to_protobuf(&message, 2);
	EXPECT_EQ(10u, message.count());
	EXPECT_EQ(4u, message.count_file_open());
	EXPECT_FALSE(message.has_count_file());
	EXPECT_FALSE(message.has_count_net());

	trovi_error_counters none;
	tavrixproto::counter_syscall_errors empty;
	none.to_protobuf(&empty, 3);
	EXPECT_TRUE(empty.has_count());
	EXPECT_EQ(0u, empty.count());
}

TEST(trovi_error_counters, coalesce_and_add_sum)
{
	trovi_error_counters a;
	a.m_count = 3;
	a.m_count_net = 1;
	trovi_error_counters b;
	b.m_count = 4;
	b.m_count_file = 2;
	b.m_count_file_open = 1;
	tavrixproto::counter_syscall_errors message;
	a.coalesce_protobuf(&message, 2);
	b.coalesce_protobuf(&message, 2);
	EXPECT_EQ(14u, message.count());
	EXPECT_EQ(2u, message.count_net());
	EXPECT_EQ(4u, message.count_file());
	EXPECT_EQ(2u, message.count_file_open());

	a.add(&b);
	EXPECT_EQ(7u, a.m_count);
	EXPECT_EQ(2u, a.m_count_file);
	EXPECT_EQ(1u, a.m_count_net);
	a.clear();
	EXPECT_EQ(0u, a.m_count + a.m_count_file + a.m_count_file_open + a.m_count_net);
}

TEST(trovi_syscall_counters, busiest_calls)
{
	const struct
	{
		std::vector<uint64_t> m_counts; // slots 0, 1, 2, ...
		uint16_t m_n;
		std::map<uint64_t, uint16_t> m_top;
	} cases[] = {
	    {{10, 10, 7, 3, 0}, 5, {{3, 6}, {7, 4}, {10, 2}}},
	    {{10, 10, 7, 3, 0}, 0, {}},
	    {{5, 1, 9, 2, 8}, 2, {{8, 8}, {9, 4}}},
	    {{5, 1, 9, 9}, 2, {{9, 6}}}, // the second 9 evicts 5, then overwrites the first 9
	    {{4, 4, 4}, 1, {{4, 0}}},    // equal to the smallest of a full map: not taken
	    {{}, 3, {}},
	};
	for(const auto &c : cases)
	{
		trovi_syscall_counters counters;
		for(size_t i = 0; i < c.m_counts.size(); ++i)
		{
			counters.m_counts[i] = c.m_counts[i];
		}
		EXPECT_EQ(c.m_top, counters.top_calls(c.m_n)) << c.m_n;
	}
	trovi_syscall_counters last;
	last.m_counts[trovi_syscall_counters::EVENT_PAIRS - 1] = 1;
	const std::map<uint64_t, uint16_t> expected = {
	    {1, 2 * (trovi_syscall_counters::EVENT_PAIRS - 1)}};
	EXPECT_EQ(expected, last.top_calls(1));
	last.clear();
	EXPECT_TRUE(last.top_calls(1).empty());
}

TEST(trovi_connection_counters, both_sides_written)
{
	trovi_connection_counters counters;
	counters.m_server.add_in(1, 100);
	counters.m_server.add_out(1, 2000);
	counters.m_client.add_out(2, 30);
	trovi_connection_counters more;
	more.m_client.add_in(1, 5);
	counters.add(&more);
	tavrixproto::connection_categories message;
	counters.to_protobuf(&message, 2);
	ASSERT_TRUE(message.has_server());
	ASSERT_TRUE(message.has_client());
	EXPECT_EQ(200u, message.server().bytes_in());
	EXPECT_EQ(4000u, message.server().bytes_out());
	EXPECT_EQ(4u, message.client().count_out());
	EXPECT_EQ(10u, message.client().bytes_in());
	EXPECT_FALSE(message.has_transaction_counters());
	counters.clear();
	EXPECT_EQ(0u, counters.m_server.m_bytes_out + counters.m_client.m_count_out);
}

} // namespace
