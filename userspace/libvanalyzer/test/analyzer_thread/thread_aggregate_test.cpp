/*
 * Checks how a thread's figures for an interval are summed into its process's aggregate and
 * cleared, and how aggregates are summed for the host. The aggregation tests fill the fields of
 * records from make_thread() directly, call add_all_metrics() on a leader and read the leader's
 * m_procinfo; clear_all_metrics() comes after the add, since it empties what the add reads. The
 * rest cover the ranking of threads, the environment hash with its excluded patterns, the closing
 * of transactions left waiting, and the analyzer's thread factory. The flush tests share one
 * analyzer, so its transaction count carries over between cases unless a test resets it.
 */
#include "analyzer/trovi_analyzer.h"
#include "connection_table/analyzer_connection_table.h"
#include "connections/trovi_connection.h"
#include "connections/trovi_connection_manager.h"
#include "events/zek_flag_names.h"
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_fdtable.h"
#include "inspector/trovi.h"
#include "log_capture.h"
#include "records/analyzer_thread.h"
#include "records/host_metrics.h"
#include "security/audit_tap.h"
#include "settings/config.h"
#include "settings/env_hash_config.h"
#include "test_files.h"
#include "transactions/trovi_transaction_table.h"
#include "trovi_analyzer_test_access.h"

#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace
{
using tr_t = trovi_partial_transaction;

// Builds a record without an inspector and hands it to the caller. Ids and flags are set before
// init() runs, and tid == pid makes the record a main thread, which decides whether its memory and
// process count are added. The analyzer may be null; tests that pass one declare it first, so that
// it outlives the record. The cpus argument gives the number of per-CPU lists of server
// transactions.
std::unique_ptr<thread_analyzer_info> make_thread(trovi_analyzer *analyzer, int64_t tid,
                                                  int64_t pid, uint32_t cpus = 4)
{
	auto thread = std::make_unique<thread_analyzer_info>(nullptr, analyzer, cpus);
	thread->m_tid = tid;
	thread->m_pid = pid;
	thread->m_flags = 0;
	thread->init();
	return thread;
}

/** A thread record of a kind the analyzer does not build. */
class foreign_record : public trovi_threadinfo
{
public:
	foreign_record() : trovi_threadinfo(nullptr) {}
};

/** A record derived from the analyzer's own. */
class derived_analyzer_record : public thread_analyzer_info
{
public:
	derived_analyzer_record() : thread_analyzer_info(nullptr, nullptr, 1) {}
};

// The lookup has to accept a subclass as well as the exact type, and answer null for the
// inspector's base record, for an unrelated subclass of it and for a null pointer. Comparing with
// the address of the object shows that the same record comes back, not a copy.
TEST(thread_aggregate, analyzer_record_only_of_the_analyzers_records)
{
	thread_analyzer_info own(nullptr, nullptr, 1);
	derived_analyzer_record derived;
	trovi_threadinfo plain(nullptr);
	foreign_record foreign;
	struct record_case
	{
		const char *m_name;
		trovi_threadinfo *m_record;
		thread_analyzer_info *m_expected;
	};
	for(const record_case &c :
	    {record_case{"none", nullptr, nullptr}, record_case{"the analyzer's", &own, &own},
	     record_case{"derived from the analyzer's", &derived, &derived},
	     record_case{"the inspector's", &plain, nullptr},
	     record_case{"another kind", &foreign, nullptr}})
	{
		EXPECT_EQ(c.m_expected, analyzer_record(c.m_record)) << c.m_name;
	}
}

// The thread has no calls in m_metrics, so its transaction counters stay out of the aggregate
// although three transactions were put in them. Everything else is still added: load, memory,
// faults, ids, descriptors and starts.
TEST(thread_aggregate, thread_without_events_adds_all_but_counters)
{
	trovi_analyzer analyzer(nullptr);
	auto leader = make_thread(&analyzer, 10, 10);
	// Also tid 10 of pid 10, so it counts as a main thread: its memory is added and m_proc_count
	// becomes 1.
	auto idle = make_thread(&analyzer, 10, 10);
	idle->m_user.set_uid(33);
	idle->m_vmrss_kb = 100;
	idle->m_vmsize_kb = 300;
	idle->m_vmswap_kb = 7;
	idle->m_pfmajor = 5;
	idle->m_pfminor = 9;
	idle->m_cpuload = 12.5;
	idle->m_called_execve = true;
	idle->m_transaction_counters.add_in(3, 3000);
	// Default records are enough here, because the aggregate's m_fd_count is the number of entries
	// in the table: 2 for descriptors 3 and 4.
	idle->m_fdtable.writable_records()[3] = trovi_fdinfo_t();
	idle->m_fdtable.writable_records()[4] = trovi_fdinfo_t();

	// The leader has no aggregate yet; the add creates it, so m_procinfo may be dereferenced only
	// after this call.
	leader->add_all_metrics(idle.get());
	const trovi_procinfo &agg = *leader->m_procinfo;
	EXPECT_EQ(0u, agg.m_transaction_counters.get_counter()->get_tot_count());
	EXPECT_EQ(1u, agg.m_server_transaction_threads) << "from the thread's own counters";
	EXPECT_DOUBLE_EQ(12.5, agg.m_cpuload);
	EXPECT_EQ(100u, agg.m_vmrss_kb);
	EXPECT_EQ(300u, agg.m_vmsize_kb);
	EXPECT_EQ(7u, agg.m_vmswap_kb);
	EXPECT_EQ(5u, agg.m_pfmajor);
	EXPECT_EQ(9u, agg.m_pfminor);
	EXPECT_EQ(std::set<int64_t>{10}, agg.m_program_pids);
	EXPECT_EQ(std::set<int64_t>{33}, agg.m_program_uids);
	EXPECT_EQ(2u, agg.m_fd_count);
	EXPECT_EQ(1u, agg.m_start_count);
	EXPECT_EQ(1, agg.m_proc_count);
	EXPECT_EQ(1u, agg.m_threads_count);
	EXPECT_EQ(4u, agg.m_server_transactions.size());
}

// The counterpart of the idle thread: one network read in m_metrics is enough for the transaction
// counters to be added too. The worker is tid 11 of pid 10, not a main thread, so its 100 kB of
// memory and its process count stay out.
TEST(thread_aggregate, counters_of_a_busy_thread_and_cpu_rules)
{
	trovi_analyzer analyzer(nullptr);
	auto leader = make_thread(&analyzer, 10, 10);
	auto worker = make_thread(&analyzer, 11, 10);
	worker->m_metrics.m_io_net.add_in(1, 100, 64);
	worker->m_transaction_counters.add_out(2, 500);
	worker->m_cpuload = -1;
	worker->m_vmrss_kb = 100;
	worker->m_cpu_time_ns = {5, 6};
	// Allocated by hand because the test puts starting figures into the aggregate before the first
	// add.
	leader->allocate_procinfo_if_not_present();
	// Longer than the worker's two entries on purpose. The sum takes the length of the added
	// thread's vector: {1, 1, 1, 1} plus {5, 6} gives {6, 7}, and the last two entries are
	// dropped.
	leader->m_procinfo->m_cpu_time_ns = {1, 1, 1, 1};
	leader->m_procinfo->m_cpuload = 3;
	worker->m_analysis_flags |=
	    thread_analyzer_info::TAF_LOCAL_IPV4_CLIENT | thread_analyzer_info::TAF_NET_CLIENT;
	leader->m_analysis_flags |= thread_analyzer_info::TAF_UNIX_SERVER;

	leader->add_all_metrics(worker.get());
	const trovi_procinfo &agg = *leader->m_procinfo;
	EXPECT_EQ(2u, agg.m_transaction_counters.get_counter()->m_count_out);
	EXPECT_EQ(64u, agg.m_proc_metrics.m_io_net.get_tot_bytes());
	EXPECT_DOUBLE_EQ(3, agg.m_cpuload) << "a negative load is not added";
	EXPECT_EQ(0u, agg.m_vmrss_kb) << "memory comes from main threads only";
	EXPECT_EQ((std::vector<uint64_t>{6, 7}), agg.m_cpu_time_ns);
	EXPECT_EQ(0, agg.m_proc_count);
	// These two roles are merged both ways: the leader gains the worker's client role and the
	// worker gains the leader's server role. TAF_NET_CLIENT is not among the shared roles and
	// stays with the worker.
	const uint16_t roles =
	    thread_analyzer_info::TAF_LOCAL_IPV4_CLIENT | thread_analyzer_info::TAF_UNIX_SERVER;
	EXPECT_EQ(roles, leader->m_analysis_flags & roles);
	EXPECT_EQ(roles, worker->m_analysis_flags & roles);
	EXPECT_FALSE(leader->m_analysis_flags & thread_analyzer_info::TAF_NET_CLIENT);
}

// Here the leader is added to its own aggregate, as the main thread of a process with one thread.
TEST(thread_aggregate, clear_keeps_lengths_and_sets_fault_baselines)
{
	trovi_analyzer analyzer(nullptr);
	auto leader = make_thread(&analyzer, 10, 10);
	leader->m_pfmajor = 40;
	leader->m_cpu_time_ns = {3, 4};
	leader->m_user.set_uid(1);
	leader->main_thread_ainfo()->m_server_transactions[0].push_back({1, 2, 0});
	leader->main_thread_ainfo()->m_file_stats_by_name["/a"].m_bytes = 10;
	leader->add_all_metrics(leader.get());
	EXPECT_EQ(1u, leader->m_procinfo->m_server_transactions[0].size());
	EXPECT_EQ(10u, leader->m_procinfo->m_file_stats_by_name["/a"].m_bytes);

	// Clearing zeroes the values but keeps the shape: two CPU times stay two and the four per-CPU
	// lists stay four, now empty, so code that indexes by CPU still finds its entry. The file
	// statistics are dropped altogether.
	leader->clear_all_metrics();
	EXPECT_EQ((std::vector<uint64_t>{0, 0}), leader->m_cpu_time_ns);
	EXPECT_TRUE(leader->m_procinfo->m_excluded);
	EXPECT_EQ(4u, leader->m_main_thread_ainfo->m_server_transactions.size());
	EXPECT_TRUE(leader->m_main_thread_ainfo->m_server_transactions[0].empty());
	EXPECT_TRUE(leader->m_main_thread_ainfo->m_file_stats_by_name.empty());

	// A second uid shows that clearing the thread leaves the uids already gathered in the
	// aggregate: after the next add it holds both 1 and 2. The fault count is still 40, which the
	// clear took as the new baseline, so the next add gives 40 - 40 = 0.
	leader->m_user.set_uid(2);
	leader->add_all_metrics(leader.get());
	EXPECT_EQ(0u, leader->m_procinfo->m_pfmajor) << "no new faults";
	EXPECT_EQ((std::set<int64_t>{1, 2}), leader->m_procinfo->m_program_uids);
}

// The sets of an idle thread are passed by: the test sees every part that
// may hold something, and an add and clear with its answer leave what the
// full ones leave.
TEST(thread_aggregate, sets_are_clear_only_with_nothing_to_add_or_clear)
{
	trovi_analyzer analyzer(nullptr);
	// Each case fills a single part of the sets, so a part that the test for emptiness forgot
	// would show up under its own name.
	struct set_case
	{
		const char *m_name;
		std::function<void(thread_analyzer_info &)> m_fill;
	};
	const set_case cases[] = {
	    {"a time without a call",
	     [](thread_analyzer_info &t) { t.m_metrics.m_processing.add(0, 500); }},
	    {"a call", [](thread_analyzer_info &t) { t.m_metrics.m_sleep.add(1, 0); }},
	    {"bytes alone",
	     [](thread_analyzer_info &t) { t.m_metrics.m_io_other.add_other(0, 0, 40); }},
	    {"a waited read", [](thread_analyzer_info &t) { t.m_metrics.m_wait_net.add_in(0, 7); }},
	    {"a network write",
	     [](thread_analyzer_info &t) { t.m_metrics.m_io_net.add_out(1, 9, 3); }},
	    {"a failed call", [](thread_analyzer_info &t) { t.m_syscall_errors.m_count_net = 1; }},
	    {"a served transaction",
	     [](thread_analyzer_info &t) { t.m_transaction_counters.add_in(1, 300); }},
	    {"an external transaction",
	     [](thread_analyzer_info &t) { t.m_external_transaction_counters.add_out(1, 200); }},
	};
	// What an add leaves in the aggregate and a clear in the thread.
	const auto figures = [](thread_analyzer_info &leader, thread_analyzer_info &thread)
	{
		// The first nine figures read the aggregate after the add, the last four the thread after
		// the clear. Returned as one vector, they let a single comparison cover both records of a
		// pair.
		const trovi_procinfo &agg = *leader.m_procinfo;
		trovi_counter_time total;
		agg.m_proc_metrics.get_total(&total);
		return std::vector<uint64_t>{
		    total.m_count,
		    total.m_time_ns,
		    agg.m_proc_metrics.m_io_other.m_bytes_other,
		    agg.m_proc_metrics.m_io_net.m_bytes_out,
		    agg.m_transaction_counters.get_counter()->get_tot_count(),
		    agg.m_external_transaction_counters.get_counter()->get_tot_count(),
		    agg.m_syscall_errors.m_count_net,
		    agg.m_server_transaction_threads,
		    agg.m_threads_count,
		    thread.m_metrics.value_bits(),
		    thread.m_syscall_errors.value_bits(),
		    thread.m_transaction_counters.is_empty() ? 1u : 0u,
		    thread.m_external_transaction_counters.is_empty() ? 1u : 0u};
	};
	EXPECT_TRUE(make_thread(&analyzer, 11, 10)->interval_sets_clear()) << "a new thread's";
	for(const set_case &c : cases)
	{
		// Two equal pairs, so that the full add and clear on one can be compared with the add and
		// clear that are told the answer on the other.
		auto full_leader = make_thread(&analyzer, 10, 10);
		auto full = make_thread(&analyzer, 11, 10);
		auto skip_leader = make_thread(&analyzer, 10, 10);
		auto skipped = make_thread(&analyzer, 11, 10);
		c.m_fill(*full);
		c.m_fill(*skipped);
		// Asked once, before the add, and handed to both calls: after the clear the sets are empty
		// and the answer would be different.
		const bool clear = skipped->interval_sets_clear();
		EXPECT_FALSE(clear) << c.m_name;
		full_leader->add_all_metrics(full.get());
		full->clear_all_metrics();
		skip_leader->add_all_metrics(skipped.get(), clear);
		skipped->clear_all_metrics(clear);
		EXPECT_EQ(figures(*full_leader, *full), figures(*skip_leader, *skipped))
		    << c.m_name;
	}

	// Estimators are reset by a clear: counters with them are never passed by.
	trovi_configuration config;
	// Set before the analyzer is built, since the analyzer is given the configuration in its
	// constructor.
	config.set_percentiles({50}, nullptr);
	trovi_analyzer with_percentiles(nullptr, config);
	auto measured = make_thread(&with_percentiles, 10, 10);
	// This call brings the estimators into the counters. No figure is added afterwards, yet the
	// sets no longer count as clear.
	measured->get_percentiles();
	EXPECT_FALSE(measured->interval_sets_clear());
}

// The first request reads the percentiles from the analyzer's configuration, passes them on to the
// HTTP state of the main thread's data and sets the flag.
TEST(thread_aggregate, percentiles_come_from_the_configuration_once)
{
	trovi_configuration config;
	config.set_percentiles({50, 99}, nullptr);
	trovi_analyzer analyzer(nullptr, config);
	auto thread = make_thread(&analyzer, 10, 10);
	EXPECT_EQ((std::set<double>{50, 99}), thread->get_percentiles());
	EXPECT_TRUE(thread->m_percentiles_initialized);
	EXPECT_EQ((std::set<double>{50, 99}),
	          thread->main_thread_ainfo()->m_protostate.m_http.m_percentiles);

	// With no analyzer there is no configuration to read: the answer is empty and the flag stays
	// unset.
	auto lonely = make_thread(nullptr, 10, 10);
	EXPECT_TRUE(lonely->get_percentiles().empty());
	EXPECT_FALSE(lonely->m_percentiles_initialized);
}

// Thread 11 belongs to process 10, but without an analyzer the main thread cannot be looked up.
// The thread then uses data of its own, and a second call returns the same object, so nothing
// gathered in it is lost between calls.
TEST(thread_aggregate, thread_without_known_main_thread_keeps_its_own_data)
{
	auto thread = make_thread(nullptr, 11, 10);
	main_thread_analyzer_info *own = thread->main_thread_ainfo();
	ASSERT_NE(nullptr, own);
	EXPECT_EQ(own, thread->m_main_thread_ainfo.get());
	EXPECT_EQ(own, thread->main_thread_ainfo());
}

// The stolen score goes with the capacity score it came with. An equal capacity of 0.5 does not
// replace the first pair, so 0.1 stays although 0.9 came later; the higher 0.7 brings in its own
// 0.3. A score of -1 means that none was added.
TEST(host_metrics, capacity_scores_and_clear)
{
	trovi_host_metrics host;
	EXPECT_EQ(-1.0, host.get_capacity_score());
	host.add_capacity_score(0.5f, 0.1f);
	host.add_capacity_score(0.5f, 0.9f);
	EXPECT_DOUBLE_EQ(0.5, host.get_capacity_score());
	// Compared as floats because 0.1f widened to double is not the double 0.1; 0.5 is exact in
	// both types.
	EXPECT_FLOAT_EQ(0.1f, static_cast<float>(host.get_stolen_score()));
	host.add_capacity_score(0.7f, 0.3f);
	EXPECT_FLOAT_EQ(0.3f, static_cast<float>(host.get_stolen_score()));
	host.m_res_memory_avail_kb = 5;
	host.m_swap_memory_avail_kb = 6;
	host.clear();
	EXPECT_EQ(-1.0, host.get_capacity_score());
	EXPECT_EQ(-1.0, host.get_stolen_score());
	EXPECT_EQ(0u, host.m_res_memory_avail_kb + host.m_swap_memory_avail_kb);
}

// Most figures are summed, such as 100 + 50 kB of memory, but descriptor usage is the highest of
// the programs, 40 and not 50, and a negative load is left out of the CPU total.
TEST(host_metrics, adds_program_aggregates)
{
	trovi_procinfo first;
	first.m_cpuload = 20;
	first.m_vmrss_kb = 100;
	first.m_vmswap_kb = 3;
	first.m_fd_usage_pct = 40;
	// Just above 32 bits: 0x100000002 cut to its low 32 bits leaves 2.
	first.m_start_count = 0x100000002ULL;
	first.m_proc_count = 2;
	first.m_threads_count = 5;
	first.m_protostate.m_http.m_server_status_codes[200].m_ncalls = 4;
	trovi_procinfo second;
	second.m_cpuload = -1;
	second.m_vmrss_kb = 50;
	second.m_fd_usage_pct = 10;
	second.m_proc_count = 1;

	trovi_host_metrics host;
	host.add(&first);
	host.add(&second);
	EXPECT_DOUBLE_EQ(20, host.m_tot_cpu_pct);
	EXPECT_EQ(150u, host.m_res_memory_used_kb);
	EXPECT_EQ(3u, host.m_swap_memory_used_kb);
	EXPECT_EQ(40u, host.m_fd_usage_pct);
	EXPECT_EQ(2u, host.m_proc_start_count) << "low 32 bits";
	EXPECT_EQ(3u, host.m_n_processes);
	EXPECT_EQ(5u, host.m_n_threads);
	EXPECT_EQ(4u, host.m_protostate->m_http.m_server_status_codes[200].m_ncalls);
	host.clear();
	// Asks for emptiness instead of looking up status 200, because operator[] would insert the
	// entry it is looking for.
	EXPECT_TRUE(host.m_protostate->m_http.m_server_status_codes.empty());
}

// Hashes the bytes with the b2sum command, as a reference independent of the code under test. The
// result is empty if the command cannot be started or prints nothing, and then equals no real
// digest. The temporary directory is declared first, so the input file is there until the command
// has finished.
std::string b2sum_of(const std::string &bytes)
{
	tvx_test::temp_dir dir("env_hash");
	const std::string path = dir.path() + "/input";
	tvx_test::write_file(path, bytes);
	std::string out;
	FILE *pipe = popen(("b2sum -l 256 " + path).c_str(), "r");
	if(pipe == nullptr)
	{
		return out;
	}
	char buf[256];
	while(fgets(buf, sizeof(buf), pipe) != nullptr)
	{
		out += buf;
	}
	pclose(pipe);
	// The tool prints the digest, then the file name. 256 bits at 4 bits a digit are 64
	// characters.
	return out.substr(0, 64);
}

// Writes the high half of each byte first, in lower case, so 0xA5 becomes "a5" and the text can be
// compared with what b2sum prints.
std::string hex(const env_hash &hash)
{
	static const char digits[] = "0123456789abcdef";
	std::string text;
	for(uint8_t b : hash.m_hash)
	{
		text += digits[b >> 4];
		text += digits[b & 15];
	}
	return text;
}

// Hashes an environment given as text. The thread has no analyzer, so only the patterns passed in
// here can exclude an entry.
env_hash hash_of(const std::vector<std::string> &env, const std::vector<std::string> &excluded)
{
	auto thread = make_thread(nullptr, 10, 10);
	thread->m_env = env;
	env_pattern_list patterns;
	for(const std::string &p : excluded)
	{
		patterns.emplace_back(p);
	}
	env_hash hash;
	hash.update(thread.get(), patterns);
	return hash;
}

// The empty entry and the one with an empty name are left out. Each entry that stays is followed
// by a NUL, which keeps neighbours apart: "A=1" and "PATH=/bin" give 4 + 10 = 14 bytes. That
// length is passed explicitly because a string built from the literal alone would end at the first
// NUL. An empty environment hashes as zero bytes.
TEST(env_hash, matches_b2sum_over_nul_terminated_entries)
{
	const env_hash hash = hash_of({"A=1", "", "=skip", "PATH=/bin"}, {});
	EXPECT_TRUE(hash.is_valid());
	EXPECT_EQ(b2sum_of(std::string("A=1\0PATH=/bin\0", 14)), hex(hash));
	EXPECT_EQ(b2sum_of(""), hex(hash_of({}, {})));
}

TEST(env_hash, excluded_entries_and_order)
{
	const std::vector<std::string> excluded = {"SESSION=.*"};
	EXPECT_EQ(hex(hash_of({"A=1", "SESSION=x", "B=2"}, excluded)),
	          hex(hash_of({"A=1", "SESSION=y", "B=2"}, excluded)));
	EXPECT_NE(hex(hash_of({"A=1", "XSESSION=y"}, excluded)),
	          hex(hash_of({"A=1", "XSESSION=z"}, excluded)))
	    << "a pattern must match the whole entry";
	// Entries are hashed in the order given, without sorting, so the same two variables swapped
	// give another hash.
	EXPECT_NE(hex(hash_of({"A=1", "B=2"}, {})), hex(hash_of({"B=2", "A=1"}, {})));

	auto thread = make_thread(nullptr, 10, 10);
	thread->m_env = {"A=1"};
	main_thread_analyzer_info *process = thread->main_thread_ainfo();
	// The last argument forces a new hash. With false, a later call leaves the hash as the first
	// call left it, even though the environment has changed to "A=2"; with true it is computed
	// again.
	process->hash_environment(thread.get(), {}, false);
	const std::string first = hex(process->m_env_hash);
	thread->m_env = {"A=2"};
	process->hash_environment(thread.get(), {}, false);
	EXPECT_EQ(first, hex(process->m_env_hash));
	process->hash_environment(thread.get(), {}, true);
	EXPECT_NE(first, hex(process->m_env_hash));
}

// Ports come out in ascending order whatever the order they were listed in. An app check is found
// if any of the thread's names matches the pattern, so with no names even "*" finds nothing. The
// @(a|b) form is an extended glob, which fnmatch accepts as a GNU extension.
TEST(thread_helpers, ports_text_and_check_names)
{
	EXPECT_EQ("80, 443, 8080", thread_analyzer_info::ports_to_string({8080, 80, 443}));
	EXPECT_EQ("", thread_analyzer_info::ports_to_string({}));
	auto thread = make_thread(nullptr, 10, 10);
	EXPECT_FALSE(thread->found_app_check_by_fnmatch("*"));
	thread->m_app_check_names = {"redis-main", "nginx"};
	EXPECT_TRUE(thread->found_app_check_by_fnmatch("@(mysql|redis)*"));
	EXPECT_FALSE(thread->found_app_check_by_fnmatch("@(mysql|postgres)*"));
}

// A true result ranks the first argument higher. By role, a remote server at 10 comes before a
// local one at 15, and that one before a plain thread at 90. Two plain threads are equal at 90 and
// 1, false both ways, as a sort needs for equal elements. The comparator without roles goes by
// load alone, 90 over 10.
TEST(thread_comparators, server_weight_multiplies_the_metric)
{
	auto remote = make_thread(nullptr, 1, 1);
	auto local = make_thread(nullptr, 2, 2);
	auto plain = make_thread(nullptr, 3, 3);
	auto other_plain = make_thread(nullptr, 4, 4);
	for(auto *t : {remote.get(), local.get(), plain.get(), other_plain.get()})
	{
		t->allocate_procinfo_if_not_present();
	}
	remote->m_analysis_flags |= thread_analyzer_info::TAF_REMOTE_IPV4_SERVER;
	local->m_analysis_flags |= thread_analyzer_info::TAF_LOCAL_IPV4_SERVER;
	remote->m_procinfo->m_cpuload = 10;
	local->m_procinfo->m_cpuload = 15;
	plain->m_procinfo->m_cpuload = 90;
	other_plain->m_procinfo->m_cpuload = 1;
	EXPECT_TRUE(threadinfo_cmp_cpu_cs(remote.get(), local.get()));
	EXPECT_TRUE(threadinfo_cmp_cpu_cs(local.get(), plain.get()));
	EXPECT_FALSE(threadinfo_cmp_cpu_cs(plain.get(), other_plain.get()));
	EXPECT_FALSE(threadinfo_cmp_cpu_cs(other_plain.get(), plain.get()));
	EXPECT_TRUE(threadinfo_cmp_cpu(plain.get(), remote.get()));

	// Each now has both server roles, so their weights are equal and memory alone decides.
	remote->m_analysis_flags |= thread_analyzer_info::TAF_LOCAL_IPV4_SERVER;
	local->m_analysis_flags |= thread_analyzer_info::TAF_REMOTE_IPV4_SERVER;
	remote->m_procinfo->m_vmrss_kb = 2000000;
	local->m_procinfo->m_vmrss_kb = 1000000;
	EXPECT_TRUE(threadinfo_cmp_memory_cs(remote.get(), local.get()));
	EXPECT_FALSE(threadinfo_cmp_memory_cs(local.get(), remote.get()));
}

class flush_fixture : public ::testing::Test
{
protected:
	flush_fixture() : m_analyzer(nullptr), m_thread(make_thread(&m_analyzer, 10, 10, 2)) {}

	// A socket waiting for its response since last_activity.
	trovi_partial_transaction *add_socket(int64_t fd, int32_t type, uint64_t last_activity,
	                                      uint16_t sport)
	{
		// Creates the record if the table has none for fd. The record owns the transaction, so the
		// returned pointer is good only until the record is erased or the table cleared.
		trovi_fdinfo_t &record = m_thread->m_fdtable.writable_records()[fd];
		record.m_type = type;
		record.m_flags = trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
		record.m_sockinfo.m_ipv4info = morv_ipv4_tuple{};
		// The port is the only part of the tuple that differs between sockets, so each test picks
		// a different one to give each socket its own connection.
		record.m_sockinfo.m_ipv4info.sport = sport;
		record.m_usrstate.reset(new trovi_partial_transaction());
		trovi_partial_transaction *tr = record.m_usrstate.get();
		wait_for_response(tr, last_activity);
		// Indexing inserts an empty connection for the tuple. An expired transaction whose
		// connection is not in the table is not closed.
		m_analyzer.connections()
		    .get_connection_manager()
		    ->m_connections[record.m_sockinfo.m_ipv4info];
		return tr;
	}

	// A request sent, its response waited for since last_activity.
	static void wait_for_response(trovi_partial_transaction *tr, uint64_t last_activity)
	{
		tr->m_direction = tr_t::DIR_IN;
		tr->m_prev_direction = tr_t::DIR_OUT;
		tr->m_end_time = last_activity;
		// A start of 1 makes the time easy to check: with the last activity at 1000, the finished
		// transaction lasts 999 ns.
		tr->m_req_start_time = 1;
		tr->m_req_first_exit_time = 1;
		tr->m_bytes_in = 9;
	}

	// Declared before the thread, so it is built before the thread that points to it and destroyed
	// after it.
	trovi_analyzer m_analyzer;
	std::unique_ptr<thread_analyzer_info> m_thread;
};

// A transaction expires only when more than the timeout has passed since its last activity. The
// first has waited 100000001 ns against a timeout of 100000000 and is closed, its bytes set back
// to 0; the second has waited exactly the timeout and stays.
TEST_F(flush_fixture, expired_client_transaction_is_completed)
{
	trovi_partial_transaction *tr = add_socket(3, MORV_FD_IPV4, 1000, 1);
	m_thread->flush_inactive_transactions(1000 + 100000001, 100000000, false);
	EXPECT_EQ(1u, m_analyzer.m_trans_table->m_n_client_transactions);
	EXPECT_EQ(1000u - 1u, m_thread->m_transaction_counters.get_counter()->m_time_ns_out)
	    << "from the first request byte to the last response activity";
	EXPECT_EQ(0u, tr->m_bytes_in);

	trovi_partial_transaction *recent = add_socket(4, MORV_FD_IPV4, 1000, 2);
	m_thread->m_fdtable.writable_records().erase(3);
	m_thread->flush_inactive_transactions(1000 + 100000000, 100000000, false);
	EXPECT_EQ(1u, m_analyzer.m_trans_table->m_n_client_transactions) << "not yet expired";
	EXPECT_EQ(tr_t::DIR_IN, recent->m_direction);
}

// Every expired transaction of the table closes, whether it waits alone or
// beside others, and a socket with nothing to wait for stays as it is.
TEST_F(flush_fixture, each_expired_transaction_closes_alone_or_beside_others)
{
	struct waiting_case
	{
		const char *name;
		size_t waiting;
		size_t idle;
	};
	const waiting_case cases[] = {
	    {"one waiting", 1, 0},
	    {"one waiting beside an idle one", 1, 1},
	    {"two waiting", 2, 0},
	    {"three waiting beside an idle one", 3, 1},
	};
	for(const waiting_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		// A new thread brings an empty descriptor table, but the analyzer is shared by the cases,
		// so its count of closed transactions is set back by hand.
		m_thread = make_thread(&m_analyzer, 10, 10, 2);
		m_analyzer.m_trans_table->m_n_client_transactions = 0;
		std::vector<trovi_partial_transaction *> idle;
		int64_t fd = 3;
		for(size_t i = 0; i < c.idle; ++i)
		{
			idle.push_back(
			    add_socket(fd, MORV_FD_IPV4, 1000, static_cast<uint16_t>(fd)));
			// The other direction makes this socket one with no response to wait for. It is as old
			// as the others, so only its direction spares it.
			idle.back()->m_direction = tr_t::DIR_OUT;
			++fd;
		}
		for(size_t i = 0; i < c.waiting; ++i)
		{
			add_socket(fd, MORV_FD_IPV4, 1000, static_cast<uint16_t>(fd));
			++fd;
		}
		m_thread->flush_inactive_transactions(1000 + 100000001, 100000000, false);
		EXPECT_EQ(c.waiting, m_analyzer.m_trans_table->m_n_client_transactions);
		for(const trovi_partial_transaction *tr : idle)
		{
			EXPECT_EQ(tr_t::DIR_OUT, tr->m_direction);
		}
		// Nothing is left waiting: a second walk closes nothing more.
		m_thread->flush_inactive_transactions(1000 + 100000002, 100000000, false);
		EXPECT_EQ(c.waiting, m_analyzer.m_trans_table->m_n_client_transactions);
	}
}

// All walks here pass true as the last argument, which also resets idle transactions. A
// transaction that waits for a response but is too recent, or is not on IPv4, is neither closed
// nor reset.
TEST_F(flush_fixture, walk_stops_at_recent_or_non_ipv4_and_resets_before)
{
	struct flush_case
	{
		const char *name;
		int32_t stopper_type;
		uint64_t stopper_activity;
	};
	// The first has waited 0 ns of the 5000000 allowed. The second is long past that and is held
	// back by its socket type alone.
	const flush_case cases[] = {
	    {"activity at the sample end", MORV_FD_IPV4, 5000000000},
	    {"expired unix socket", MORV_FD_UNIX, 1000},
	};
	for(const auto &c : cases)
	{
		m_thread->m_fdtable.writable_records().clear();
		// One descriptor only, so the table order cannot hide the stop.
		trovi_partial_transaction *stopper =
		    add_socket(5, c.stopper_type, c.stopper_activity, 9);
		m_thread->flush_inactive_transactions(5000000000, 5000000, true);
		EXPECT_EQ(0u, m_analyzer.m_trans_table->m_n_client_transactions) << c.name;
		EXPECT_EQ(tr_t::DIR_IN, stopper->m_direction) << c.name << ": not reset";
	}

	// Leaves the idle socket alone in the table, so the reset cannot be put down to another
	// transaction being closed.
	m_thread->m_fdtable.writable_records().clear();
	trovi_partial_transaction *idle = add_socket(6, MORV_FD_IPV4, 0, 3);
	idle->m_direction = tr_t::DIR_OUT;
	m_thread->flush_inactive_transactions(5000000000, 5000000, true);
	EXPECT_EQ(tr_t::DIR_UNKNOWN, idle->m_direction) << "reset though no candidate";
}

// A walk may stand for the next while the records stay as it left them with
// nothing waiting; what the clock, the connection table or a change of the
// records by any path brings is closed at the next walk.
TEST_F(flush_fixture, a_later_walk_closes_what_came_since_the_last)
{
	constexpr uint64_t c_timeout = 100000000;
	struct later_case
	{
		const char *what;
		// Sample end of the first walk; the second is 1 ns past the expiry
		// of a transaction active at 1000 (or at 2000 once changed).
		uint64_t first_end;
		bool connection_at_first;
		std::function<void(trovi_analyzer &, trovi_fdtable &)> between;
		// Both counts are running totals: a case with 1 and then 2 closes one transaction in each
		// walk.
		uint32_t closed_first;
		uint32_t closed_then;
	};
	// Takes the tuple from the record itself, so the connection inserted is the one the walk looks
	// up. In this case both walks have the same sample end, and only the connection table differs
	// between them.
	const auto connect = [](trovi_analyzer &analyzer, trovi_fdtable &fds)
	{
		analyzer.connections()
		    .get_connection_manager()
		    ->m_connections[fds.records().at(3).m_sockinfo.m_ipv4info];
	};
	// A new request waiting since 2000, as an event changes the record.
	const auto request_again = [](trovi_fdinfo_t *fd)
	{ wait_for_response(fd->m_usrstate.get(), 2000); };
	const later_case cases[] = {
	    {"not expired yet", 1000 + c_timeout, true, [](trovi_analyzer &, trovi_fdtable &) {}, 0,
	     1},
	    {"no connection yet", 1000 + c_timeout + 1, false, connect, 0, 1},
	    {"waiting again through an event's lookup", 1000 + c_timeout + 1, true,
	     [request_again](trovi_analyzer &, trovi_fdtable &fds) { request_again(fds.find(3)); },
	     1, 2},
	    {"a new record of the /proc scan or a dup", 1000 + c_timeout + 1, true,
	     [request_again](trovi_analyzer &, trovi_fdtable &fds)
	     {
		     trovi_fdinfo_t copy = fds.records().at(3);
		     request_again(&copy);
		     fds.erase(3);
		     fds.add(3, copy);
	     },
	     1, 2},
	};
	trovi inspector;
	for(const later_case &c : cases)
	{
		m_thread = make_thread(&m_analyzer, 10, 10, 2);
		// Lent to the table for the length of one case and taken back at the end: the inspector is
		// a local of this test, while the last thread lives on in the fixture after it.
		m_thread->m_fdtable.m_inspector = &inspector;
		m_analyzer.m_trans_table->m_n_client_transactions = 0;
		m_analyzer.connections().get_connection_manager()->m_connections.clear();
		add_socket(3, MORV_FD_IPV4, 1000, 1);
		// add_socket() has already inserted the connection, so a case that starts without one has
		// to remove it again.
		if(!c.connection_at_first)
		{
			m_analyzer.connections().get_connection_manager()->m_connections.clear();
		}
		m_thread->flush_inactive_transactions(c.first_end, c_timeout, false);
		EXPECT_EQ(c.closed_first, m_analyzer.m_trans_table->m_n_client_transactions)
		    << c.what;
		c.between(m_analyzer, m_thread->m_fdtable);
		// Read after the change, so the second walk ends 1 ns past the expiry of whatever now
		// waits: counted from 1000 if the transaction is the old one, from 2000 if it was asked
		// again.
		const uint64_t active = m_thread->m_fdtable.records().at(3).m_usrstate->m_end_time;
		m_thread->flush_inactive_transactions(active + c_timeout + 1, c_timeout, false);
		EXPECT_EQ(c.closed_then, m_analyzer.m_trans_table->m_n_client_transactions)
		    << c.what;
		m_thread->m_fdtable.m_inspector = nullptr;
	}
}
} // namespace

namespace
{
TEST(thread_factory, records_carry_the_analyzer_tap_and_cpus)
{
	trovi_analyzer analyzer(nullptr, trovi_configuration(), 3);
	auto tap = std::make_shared<audit_tap>(analyzer.get_env_hash_config(), "mac", false);
	trovi_analyzer_test_access(analyzer).tap() = tap;
	// Filled in advance, because a reported exit shows as the removal of its pid from this set.
	tap->m_reported_pids = {10, 11, 12};
	{
		// The inner block destroys the three records while the analyzer and the tap still exist;
		// the exits are reported from there, and the set is checked after it.
		std::unique_ptr<thread_analyzer_info> main(analyzer.build_threadinfo(nullptr));
		main->m_tid = main->m_pid = 10;
		std::unique_ptr<thread_analyzer_info> worker(analyzer.build_threadinfo(nullptr));
		worker->m_tid = 20;
		worker->m_pid = 11;
		std::unique_ptr<thread_analyzer_info> flagged(analyzer.build_threadinfo(nullptr));
		flagged->m_tid = 21;
		flagged->m_pid = 12;
		// tid 21 and pid 12 differ, so this flag alone makes the record a main thread and its pid
		// is reported.
		flagged->m_flags = ZEK_CL_IS_MAIN_THREAD;
		EXPECT_EQ(&analyzer, main->m_analyzer);
		EXPECT_EQ(3u, main->m_num_cpus);
		EXPECT_EQ(thread_analyzer_info::TAF_TIME_ACCOUNTED, main->m_analysis_flags);
		EXPECT_EQ(UINT64_MAX, main->m_prev_proc_jiffies);
		EXPECT_EQ(3u, main->main_thread_ainfo()->m_server_transactions.size());
	}
	EXPECT_EQ(std::unordered_set<uint64_t>{11}, tap->m_reported_pids)
	    << "only main threads report their process's exit";
}

// A pattern that does not compile throws when it is added, and the one added before it stays in
// force: the two environments differ only in TOKEN and still hash the same.
TEST(thread_factory, environment_blacklist_feeds_the_hash)
{
	trovi_analyzer analyzer(nullptr);
	analyzer.get_env_hash_config()->add_environment_blacklist("TOKEN=.*");
	EXPECT_THROW(analyzer.get_env_hash_config()->add_environment_blacklist("("),
	             Poco::RegularExpressionException);
	auto first = make_thread(&analyzer, 10, 10);
	auto second = make_thread(&analyzer, 11, 11);
	first->m_env = {"A=1", "TOKEN=x"};
	second->m_env = {"A=1", "TOKEN=y"};
	first->main_thread_ainfo()->hash_environment(
	    first.get(), analyzer.get_env_hash_config()->get_environment_blacklist(), true);
	second->main_thread_ainfo()->hash_environment(
	    second.get(), analyzer.get_env_hash_config()->get_environment_blacklist(), true);
	EXPECT_EQ(hex(first->main_thread_ainfo()->m_env_hash),
	          hex(second->main_thread_ainfo()->m_env_hash));
}

TEST(thread_factory, blacklist_patterns_match_the_whole_entry_whatever_it_holds)
{
	env_hash_config config;
	config.add_environment_blacklist("SECRET=.*");
	// Catastrophic backtracking on a run of x: the engine gives up on the match.
	config.add_environment_blacklist("(x+x+)+[^x]");
	// "A=SECRET=1" is kept because the pattern fits only a part of it. Line breaks and NUL bytes
	// in a value must not let an entry slip past ".*", which by default stops at a line break. The
	// length 12 takes in the literal's closing NUL, so that entry has one in the middle and one at
	// the end. An entry on which the engine gives up is treated as excluded.
	const struct
	{
		std::string entry;
		bool kept;
	} cases[] = {
	    {"A=1", true},
	    {"A=SECRET=1", true},
	    {"SECRET=value", false},
	    {"SECRET=value\n", false},
	    {"SECRET=a\nb\r\n", false},
	    {std::string("SECRET=a\0\nb", 12), false},
	    {std::string(40, 'x'), false},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.kept, env_hash::is_kept(c.entry, config.get_environment_blacklist()))
		    << c.entry;
	}
}

TEST(thread_factory, a_blacklist_pattern_that_gives_up_is_told_once_and_hides_its_entries)
{
	tvx_test::log_capture log;
	env_hash_config config;
	// The closing "!" keeps each entry from matching, but only after the engine has tried a huge
	// number of ways to split the run of x.
	const std::string pattern = "VAR_[0-9]+=(x+x+)+$";
	config.add_environment_blacklist(pattern);
	auto thread = make_thread(nullptr, 10, 10);
	for(int i = 0; i < 200; ++i)
	{
		thread->m_env.push_back("VAR_" + std::to_string(i) + "=" + std::string(30, 'x') +
		                        "!");
	}
	thread->m_env.push_back("PLAIN=1");
	main_thread_analyzer_info *process = thread->main_thread_ainfo();
	// Forcing the hash makes the second pass go through all 200 entries again, so one message in
	// total shows that it is told once for the pattern, not once for each entry or pass. The hash
	// equals that of PLAIN=1 alone, as the other entries are left out.
	for(int pass = 0; pass < 2; ++pass)
	{
		process->hash_environment(thread.get(), config.get_environment_blacklist(), true);
		EXPECT_EQ(hex(hash_of({"PLAIN=1"}, {})), hex(process->m_env_hash));
	}
	const std::string told = "Environment blacklist pattern " + pattern + " gave up";
	EXPECT_EQ(1u, log.count(told)) << log.joined();
	EXPECT_EQ(Poco::Message::PRIO_WARNING, log.priority_of(told));
}
} // namespace
