/*
 * Checks the interval arithmetic of trovi_delays, from merging one list up to the delays of a host
 * or a program. Transactions are start and end times in one list per CPU. Client entries outside
 * the server entries are flagged as excluded, the rest is merged per CPU, and client time is
 * subtracted from server time. The host computation works on the lists it is given, while the
 * program computation reads those of the thread's m_procinfo and also fills the host and container
 * lists. Without an incoming transaction both give -1.
 */
#include "analyzer/delays.h"
#include "case_names.h"
#include "counters/trovi_transaction_counters.h"
#include "records/analyzer_thread.h"
#include "records/trovi_procinfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
using entries = std::vector<trovi_trlist_entry>;

trovi_trlist_entry tr(uint64_t start, uint64_t end, uint32_t flags = 0)
{
	return {start, end, flags};
}

trovi_trlist_entry ext(uint64_t start, uint64_t end)
{
	return {start, end, trovi_trlist_entry::FL_EXTERNAL};
}

// Pruning marks an entry with this flag and leaves it in its list, so the pruning tests look at
// flags and not at sizes.
bool excluded(const trovi_trlist_entry &entry)
{
	return (entry.m_flags & trovi_delays::FL_EXCLUDED) != 0;
}

struct union_case
{
	const char *name;
	entries src;
	uint64_t length;
	size_t intervals;
};

// The test library finds this function by argument-dependent lookup, so a failed case prints its
// intervals instead of raw bytes.
void PrintTo(const union_case &c, std::ostream *os)
{
	std::string src;
	for(const trovi_trlist_entry &entry : c.src)
	{
		src += (src.empty() ? "" : ", ") + std::to_string(entry.m_stime) + "-" +
		       std::to_string(entry.m_etime) +
		       (entry.m_flags != 0 ? " flags " + std::to_string(entry.m_flags) : "");
	}
	tvx_test::print_fields(os, "src", src, "length", c.length, "intervals", c.intervals);
}

class delays_union : public ::testing::TestWithParam<union_case>
{
};

TEST_P(delays_union, length_of_the_merged_intervals)
{
	entries src = GetParam().src;
	entries dst;
	EXPECT_EQ(GetParam().length, trovi_delays::merge_transactions(&src, &dst, true));
	EXPECT_EQ(GetParam().intervals, dst.size());
}

// Shared time counts once: 20-30, 0-10 and 2-4 merge into 0-10 and 20-30, a length of 20 in two
// intervals.
INSTANTIATE_TEST_SUITE_P(
    cases, delays_union,
    ::testing::Values(
        union_case{"overlapping", {tr(0, 10), tr(5, 20)}, 20, 1},
        union_case{"touching", {tr(0, 10), tr(10, 15)}, 15, 1},
        union_case{"apart", {tr(0, 10), tr(20, 30)}, 20, 2},
        union_case{"unsorted_and_nested", {tr(20, 30), tr(0, 10), tr(2, 4)}, 20, 2},
        union_case{"excluded_left_out", {tr(0, 10, trovi_delays::FL_EXCLUDED), tr(20, 30)}, 10, 1},
        union_case{"none", {}, 0, 0}),
    tvx_test::case_name());

TEST(delays_union, appends_to_what_dst_holds)
{
	entries src = {tr(5, 8)};
	entries dst = {tr(0, 10)};
	// The result is the length of src alone, 8 - 5 = 3. The new interval is not joined with 0-10
	// in dst, although it lies inside it.
	EXPECT_EQ(3u, trovi_delays::merge_transactions(&src, &dst, false));
	ASSERT_EQ(2u, dst.size());
}

TEST(delays_prune, nested_clients_are_kept_on_any_cpu)
{
	trovi_percpu_trlists servers = {{}, {tr(0, 10)}};
	trovi_percpu_trlists clients = {{tr(2, 4)}, {tr(12, 14)}};
	// A client is compared with the servers of both CPUs: 2-4 on CPU 0 is held by 0-10 on CPU 1,
	// while 12-14 starts after that server has ended.
	trovi_delays::prune_client_transactions(&clients, &servers);
	EXPECT_FALSE(excluded(clients[0][0])) << "inside the server of another CPU";
	EXPECT_TRUE(excluded(clients[1][0])) << "outside every server transaction";
	EXPECT_FALSE(excluded(servers[1][0]));
}

TEST(delays_prune, a_passed_server_is_not_looked_at_again)
{
	trovi_percpu_trlists servers = {{tr(0, 10)}, {}};
	trovi_percpu_trlists clients = {{tr(1, 12)}, {tr(3, 5)}};
	// Client 1-12 ends after the server's 10 and is excluded. The server is passed by then, so 3-5
	// on the other CPU is excluded too, although 0-10 contains it.
	trovi_delays::prune_client_transactions(&clients, &servers);
	EXPECT_TRUE(excluded(clients[0][0]));
	EXPECT_TRUE(excluded(clients[1][0]));
}

TEST(delays_prune, sorts_the_lists_it_looks_at)
{
	trovi_percpu_trlists servers = {{tr(50, 60), tr(0, 10)}};
	trovi_percpu_trlists clients = {{tr(52, 54), tr(2, 4)}};
	// Sorting is done in place: the caller's server list begins with 0-10 afterwards, so indexes
	// taken before the call no longer hold.
	trovi_delays::prune_client_transactions(&clients, &servers);
	EXPECT_EQ(0u, servers[0][0].m_stime);
	EXPECT_FALSE(excluded(clients[0][0]));
	EXPECT_FALSE(excluded(clients[0][1]));
}

trovi_transaction_counters incoming(uint32_t n)
{
	trovi_transaction_counters counters;
	counters.add_in(n, 1);
	return counters;
}

TEST(delays_host, local_processing_and_next_tiers)
{
	trovi_delays delays(2);
	trovi_transaction_counters counters = incoming(1);
	trovi_percpu_trlists servers = {{tr(0, 100)}, {tr(0, 50)}};
	trovi_percpu_trlists clients = {{tr(10, 40)}, {}};
	trovi_delays_info out;
	// Time is merged within a CPU and then added over the CPUs, so 0-50 counts again beside 0-100:
	// 150 of server time less 30 of client time leaves 120.
	delays.compute_host_container_delays(&counters, &clients, &servers, &out);
	ASSERT_EQ(2u, out.m_percpu.size());
	EXPECT_EQ(150u, out.m_server_total_ns);
	EXPECT_EQ(30u, out.m_client_total_ns);
	EXPECT_EQ(120, out.m_local_processing_ns);
	EXPECT_EQ(50u, out.m_percpu[1].m_server_union_ns);
}

TEST(delays_host, client_time_above_server_time_is_not_known)
{
	// Calls on two CPUs nested in one server transaction: 24 + 27 of client time.
	trovi_delays delays(2);
	trovi_transaction_counters counters = incoming(1);
	trovi_percpu_trlists servers = {{tr(0, 30)}, {}};
	trovi_percpu_trlists clients = {{tr(1, 25)}, {tr(2, 29)}};
	trovi_delays_info out;
	delays.compute_host_container_delays(&counters, &clients, &servers, &out);
	EXPECT_EQ(30u, out.m_server_total_ns);
	EXPECT_EQ(51u, out.m_client_total_ns);
	EXPECT_EQ(-1, out.m_local_processing_ns);
}

TEST(delays_host, no_incoming_transaction_keeps_the_previous_records)
{
	trovi_delays delays(1);
	trovi_transaction_counters counters = incoming(1);
	trovi_percpu_trlists servers = {{tr(0, 10)}};
	trovi_percpu_trlists clients = {{}};
	trovi_delays_info out;
	delays.compute_host_container_delays(&counters, &clients, &servers, &out);
	ASSERT_EQ(10, out.m_local_processing_ns);

	trovi_transaction_counters none;
	trovi_percpu_trlists empty_servers;
	trovi_percpu_trlists empty_clients;
	// The same out is passed again. The local processing time becomes -1 while the server total
	// and the per-CPU record keep the first call's values, so a reader has to check for -1 before
	// using them.
	delays.compute_host_container_delays(&none, &empty_clients, &empty_servers, &out);
	EXPECT_EQ(-1, out.m_local_processing_ns);
	EXPECT_EQ(10u, out.m_server_total_ns);
	EXPECT_EQ(10u, out.m_percpu[0].m_server_union_ns);
	EXPECT_EQ(1u, empty_servers.size()) << "empty lists get one list per CPU";
}

TEST(delays_host, lists_shorter_than_the_cpu_count_are_a_range_error)
{
	trovi_delays delays(2);
	trovi_transaction_counters counters = incoming(1);
	// One list for two CPUs: empty lists are extended to the CPU count, but lists that already
	// hold something must have the full count.
	trovi_percpu_trlists servers = {{tr(0, 10)}};
	trovi_percpu_trlists clients = {{}};
	trovi_delays_info out;
	EXPECT_THROW(delays.compute_host_container_delays(&counters, &clients, &servers, &out),
	             std::out_of_range);
}

class delays_program : public ::testing::Test
{
protected:
	delays_program() : m_thread(nullptr, nullptr, 2)
	{
		m_thread.m_tid = 10;
		m_thread.m_pid = 10;
		m_thread.init();
		// aggregate() dereferences m_procinfo, so it has to be allocated before a test fills in
		// transactions.
		m_thread.allocate_procinfo_if_not_present();
	}

	trovi_procinfo &aggregate() { return *m_thread.m_procinfo; }

	void compute(bool with_container)
	{
		m_delays.compute_program_delays(
		    &m_host_clients, &m_host_servers, with_container ? &m_cont_clients : nullptr,
		    with_container ? &m_cont_servers : nullptr, &m_thread, &m_out);
	}

	trovi_delays m_delays{2};
	thread_analyzer_info m_thread;
	trovi_percpu_trlists m_host_clients;
	trovi_percpu_trlists m_host_servers;
	trovi_percpu_trlists m_cont_clients;
	trovi_percpu_trlists m_cont_servers;
	trovi_delays_info m_out;
};

TEST_F(delays_program, local_processing_and_ratio)
{
	aggregate().m_transaction_counters.add_in(1, 100);
	aggregate().m_server_transactions[0] = {tr(0, 100)};
	aggregate().m_client_transactions[0] = {tr(10, 40)};
	compute(false);
	// 100 of server time less 30 of client time leaves 70, and the ratio is 70 / 100.
	EXPECT_EQ(70, m_out.m_local_processing_ns);
	EXPECT_DOUBLE_EQ(0.7, m_out.m_processing_ratio);
}

TEST_F(delays_program, client_time_above_server_time_gives_zero)
{
	aggregate().m_transaction_counters.add_in(1, 100);
	aggregate().m_server_transactions[0] = {tr(0, 100)};
	aggregate().m_client_transactions[0] = {tr(1, 99)};
	aggregate().m_client_transactions[1] = {tr(2, 34)};
	aggregate().m_server_transactions[1] = {};
	// CPU 1's client nests in CPU 0's server: 98 + 32 = 130 of client time.
	compute(false);
	EXPECT_EQ(100u, m_out.m_server_total_ns);
	EXPECT_EQ(130u, m_out.m_client_total_ns);
	// For the same kind of excess the host computation gives -1; the program's result stops at 0.
	EXPECT_EQ(0, m_out.m_local_processing_ns);
	EXPECT_DOUBLE_EQ(0.0, m_out.m_processing_ratio);
}

TEST_F(delays_program, only_outgoing_transactions_are_not_known)
{
	aggregate().m_transaction_counters.add_out(1, 100);
	aggregate().m_client_transactions[0] = {tr(0, 10)};
	compute(true);
	EXPECT_EQ(-1, m_out.m_local_processing_ns);
	// No per-CPU record is made without an incoming transaction, yet the host and container lists
	// still get one list for each of the two CPUs.
	EXPECT_TRUE(m_out.m_percpu.empty());
	EXPECT_EQ(2u, m_host_clients.size());
	EXPECT_EQ(2u, m_cont_clients.size());
}

TEST_F(delays_program, host_sees_only_transactions_crossing_its_boundary)
{
	aggregate().m_transaction_counters.add_in(2, 100);
	aggregate().m_server_transactions[0] = {tr(0, 10), ext(20, 40)};
	// Entries made by ext() reach both the host and the container lists, the others at most the
	// container's. Client 50-60 lies in neither 0-10 nor 20-40, so it is excluded and reaches
	// neither. The totals cover both servers, 10 + 20 = 30, less 8 of client time, which leaves
	// 22.
	aggregate().m_client_transactions[1] = {ext(22, 30), tr(50, 60)};
	compute(true);
	ASSERT_EQ(1u, m_host_servers[0].size());
	EXPECT_EQ(20u, m_host_servers[0][0].m_stime);
	EXPECT_EQ(2u, m_cont_servers[0].size());
	ASSERT_EQ(1u, m_host_clients[1].size()) << "the excluded client is not handed on";
	EXPECT_EQ(1u, m_cont_clients[1].size());
	EXPECT_EQ(30u, m_out.m_server_total_ns);
	EXPECT_EQ(8u, m_out.m_client_total_ns);
	EXPECT_EQ(22, m_out.m_local_processing_ns);
}

} // namespace
