/*
 * Checks how aggregate_processes_into_programs folds threads into programs during a flush, and how
 * match_checks_list picks application checks for them. Tests build threads, set flush times
 * through m_access where these matter, and pass the threads one at a time as the walk would. The
 * first thread of a program becomes its leader and later ones are added to it, so the order of
 * calls decides the results. Tables and counters live in the fixture and last across calls, so
 * loops either clear the tables or use new pids and hashes.
 */
#include "agent-prom.pb.h"
#include "analyzer/trovi_analyzer.h"
#include "captured_log.h"
#include "connection_table/analyzer_connection_table.h"
#include "connections/trovi_connection_manager.h"
#include "containers/trovi_container_info.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_partial_transaction.h"
#include "inspector/trovi.h"
#include "process_emitter/custom_metric_targets.h"
#include "promreap.h"
#include "recording_proxy.h"
#include "records/analyzer_thread.h"
#include "rules/proc_filter.h"
#include "rules/prometheus.h"
#include "setting_scope.h"
#include "settings/app_check.h"
#include "table_thread.h"
#include "time_units.h"
#include "transactions/trovi_transaction_table.h"
#include "trovi_analyzer_test_access.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

class aggregation_test : public testing::Test
{
protected:
	aggregation_test() : m_analyzer(&m_inspector), m_access(m_analyzer) {}

	// Makes a main thread, with equal tid and pid, that the fixture owns; this helper puts it in
	// no inspector table. A loop may use a pid again, as the earlier object stays alive in
	// m_owned.
	thread_analyzer_info *add(int64_t pid, uint64_t program_hash, const std::string &container)
	{
		std::unique_ptr<thread_analyzer_info> t(
		    new thread_analyzer_info(&m_inspector, &m_analyzer, 1));
		t->m_tid = pid;
		t->m_pid = pid;
		t->m_program_hash = program_hash;
		t->m_container_id = container;
		m_owned.push_back(std::move(t));
		return m_owned.back().get();
	}

	thread_analyzer_info *add_to_table(int64_t tid, int64_t pid, uint64_t program_hash)
	{
		return add_table_thread(m_inspector, m_analyzer, tid, pid, program_hash);
	}

	// The duration passed on is S, one second, and the expected processing times in the tests
	// depend on it.
	void aggregate(thread_analyzer_info *t, const trovi_evt *evt = nullptr,
	               analyzer_emitter::flush_flags flags = analyzer_emitter::FLUSH_NORMAL)
	{
		m_analyzer.programs().aggregate_processes_into_programs(
		    *t, evt, S, flags, m_progtable, m_by_container, m_java, m_app_processes, m_prom,
		    m_main_threads, m_no_stress_tool);
	}

	trovi m_inspector;
	trovi_analyzer m_analyzer;
	trovi_analyzer_test_access m_access;
	// The tables below hold plain pointers to these threads, and the threads are built with
	// pointers to the inspector and analyzer above. Members are destroyed in reverse order, so
	// this position lets each outlive its users.
	std::vector<std::unique_ptr<thread_analyzer_info>> m_owned;
	progtable_t m_progtable;
	progtable_by_container_t m_by_container;
	std::vector<thread_analyzer_info *> m_java;
	std::vector<app_process> m_app_processes;
	std::vector<prom_process> m_prom;
	uint64_t m_main_threads = 0;
	bool m_no_stress_tool = true;
};

TEST_F(aggregation_test, one_program_lists_its_representative_only_when_it_is_in_the_container)
{
	for(bool container_first : {false, true})
	{
		m_progtable.clear();
		m_by_container.clear();
		thread_analyzer_info *host = add(100, 7, "");
		thread_analyzer_info *contained = add(200, 7, "c1");
		aggregate(container_first ? contained : host);
		aggregate(container_first ? host : contained);

		thread_analyzer_info *representative = container_first ? contained : host;
		thread_analyzer_info *other = container_first ? host : contained;
		ASSERT_EQ(1u, m_progtable.size());
		EXPECT_EQ(representative, *m_progtable.begin());
		// A program is listed under a container only through its leader: with the host process
		// first, the contained one joins the host's program and "c1" gets no entry.
		EXPECT_EQ(container_first ? 1u : 0u, m_by_container.count("c1"));
		EXPECT_NE(0, representative->m_analysis_flags &
		                 thread_analyzer_info::TAF_PROGRAM_LEADER);
		EXPECT_EQ(0, other->m_analysis_flags & thread_analyzer_info::TAF_PROGRAM_LEADER);
		EXPECT_EQ(representative->m_pid, other->m_program_pid);
	}
	// Two main threads in each of the two rounds; the counter is not cleared with the tables.
	EXPECT_EQ(4u, m_main_threads);
}

// The name refresh of a main thread changes its program's hash in the walk:
// the process's threads after it go to the program of the new hash.
TEST_F(aggregation_test, a_hash_changed_in_the_walk_moves_the_threads_after_it)
{
	thread_analyzer_info *main = add_to_table(100, 100, 7);
	thread_analyzer_info *before = add_to_table(101, 100, 7);
	thread_analyzer_info *after = add_to_table(102, 100, 7);
	aggregate(main);
	aggregate(before);
	// The thread in after keeps 7 as its own hash. It still starts a new program, because the hash
	// of the process's main thread, now 9, decides. The thread in before stays counted with main,
	// which gives 2 threads there and 1 in the new program.
	main->m_program_hash = 9;
	aggregate(after);
	ASSERT_EQ(2u, m_progtable.size());
	EXPECT_EQ(2u, main->m_procinfo->m_threads_count);
	EXPECT_EQ(0, before->m_analysis_flags & thread_analyzer_info::TAF_PROGRAM_LEADER);
	EXPECT_NE(0, after->m_analysis_flags & thread_analyzer_info::TAF_PROGRAM_LEADER);
	EXPECT_EQ(1u, after->m_procinfo->m_threads_count);
}

TEST_F(aggregation_test, an_old_last_event_gets_only_the_rest_of_its_interval)
{
	m_access.prev_flush_ns() = 10 * S;
	thread_analyzer_info *t = add(100, 7, "");
	// 3.2 durations before the flush: 0.2 s remain of the interval it fell in.
	t->m_lastevent_ts = 10 * S - 3200000000ULL;
	t->m_lastevent_category = 12;
	// The gap of 3.2 s is cut to its remainder over the 1 s duration, 0.2 s. The last event then
	// moves to the flush time, so the next gap is measured from there.
	aggregate(t);
	EXPECT_EQ(200000000ULL, t->m_metrics.m_processing.m_time_ns);
	EXPECT_EQ(10 * S, t->m_lastevent_ts);
	EXPECT_NE(0, t->m_analysis_flags & thread_analyzer_info::TAF_TIME_ACCOUNTED);

	// Within the interval, the whole gap counts.
	thread_analyzer_info *recent = add(101, 8, "");
	recent->m_lastevent_ts = 10 * S - 300000000ULL;
	recent->m_lastevent_category = 12;
	aggregate(recent);
	EXPECT_EQ(300000000ULL, recent->m_metrics.m_processing.m_time_ns);
}

TEST_F(aggregation_test, closed_threads_are_queued_for_removal)
{
	thread_analyzer_info *open = add(100, 7, "");
	thread_analyzer_info *closed = add(101, 8, "");
	closed->m_flags |= ZEK_CL_CLOSED;
	aggregate(open);
	aggregate(closed);
	ASSERT_EQ(1u, m_access.threads_to_remove().size());
	EXPECT_EQ(closed, m_access.threads_to_remove().front());
	// Closed threads still count in their program.
	EXPECT_EQ(2u, m_progtable.size());
}

TEST_F(aggregation_test, the_thread_of_the_flushing_exit_stays_queued_for_nothing)
{
	thread_analyzer_info *exiting = add(100, 7, "");
	thread_analyzer_info *other = add(101, 8, "");
	exiting->m_flags |= ZEK_CL_CLOSED;
	other->m_flags |= ZEK_CL_CLOSED;
	zek_evt_hdr header{};
	header.type = 16;
	trovi_evt evt(nullptr);
	evt.m_pevt = &header;
	// The closed flag alone would queue this thread, but the thread of the flushing event is left
	// out. The other one, closed in the same way, is queued, so the exception covers just the
	// event's own thread.
	evt.m_tinfo = exiting;
	aggregate(exiting, &evt);
	aggregate(other, &evt);
	ASSERT_EQ(1u, m_access.threads_to_remove().size());
	EXPECT_EQ(other, m_access.threads_to_remove().front());
}

app_check check(const std::string &yaml)
{
	return YAML::Load(yaml).as<app_check>();
}

TEST_F(aggregation_test, two_global_checks_match_a_program_once)
{
	const std::vector<app_check> checks = {
	    check("{name: first, pattern: {comm: redis}}"),
	    check("{name: second, pattern: {comm: redis-server}}"),
	    check("{name: other, pattern: {comm: nginx}}"),
	};
	thread_analyzer_info *t = add(100, 7, "");
	t->m_comm = "redis-server";
	// The first argument receives the checks, and the second holds the names already taken for the
	// program. A pattern may match just part of the command name: redis is enough for
	// redis-server.
	m_analyzer.metric_targets().match_checks_list(t, t, checks, "global list");
	ASSERT_EQ(2u, t->m_app_checks_found.size());
	EXPECT_EQ("first", t->m_app_checks_found[0].check().name());
	EXPECT_EQ("second", t->m_app_checks_found[1].check().name());
	EXPECT_EQ((std::set<std::string>{"first", "second"}), t->m_app_check_names);

	// A second process of the program finds the names already taken.
	thread_analyzer_info *sibling = add(101, 7, "");
	sibling->m_comm = "redis-server";
	// Passing t as the holder of the names makes both checks count as taken, although the
	// sibling's command matches them as well.
	m_analyzer.metric_targets().match_checks_list(sibling, t, checks, "global list");
	EXPECT_TRUE(sibling->m_app_checks_found.empty());
}

TEST_F(aggregation_test, a_scraped_program_has_application_metrics_unless_discovery_is_on)
{
	auto prom =
	    std::make_shared<promreap>(nullptr, promreap_conf(), false, nullptr, nullptr, nullptr);
	prom_process target;
	target.m_name = "app";
	target.m_pid = 100;
	target.m_vpid = 100;
	target.m_ports = {9100};
	target.m_path = "/metrics";
	prom->sendconfig({target});
	const auto jobs = prom->jobs();
	ASSERT_EQ(1u, jobs.size());
	agent_promreap::ScrapeResult result;
	// A result is tied to its target by the job id, so the id is taken from the one job that
	// sendconfig() made. Handling this result is what makes pid 100 count as having metrics.
	result.set_job_id(jobs.begin()->first);
	prom->handle_result(result);
	ASSERT_TRUE(prom->pid_has_metrics(100));
	m_access.prom_client() = prom;
	m_access.next_flush_ns() = 100 * S;
	for(const bool discovery : {false, true})
	{
		setting_scope<bool> scope("prometheus", "prom_service_discovery", discovery);
		// Both rounds use the same hashes, so the table is emptied to let the new threads lead
		// their programs.
		m_progtable.clear();
		thread_analyzer_info *scraped = add(100, 7, "");
		thread_analyzer_info *other = add(200, 8, "");
		for(thread_analyzer_info *t : {scraped, other})
		{
			t->m_vpid = t->m_pid;
			aggregate(t);
		}
		EXPECT_EQ(!discovery, scraped->m_has_custom_metrics) << discovery;
		EXPECT_FALSE(other->m_has_custom_metrics) << discovery;
	}
}

TEST_F(aggregation_test, a_check_of_the_process_own_configuration_skips_the_global_list)
{
	m_access.app_checks_proxy() = std::make_shared<recording_proxy>();
	m_analyzer.metric_targets().set_app_checks(
	    {check("{name: global, pattern: {comm: redis}}")});
	m_access.prev_flush_ns() = 20 * S;
	m_access.next_flush_ns() = 21 * S;
	thread_analyzer_info *own = add(100, 7, "");
	own->m_comm = "redis-server";
	own->m_vpid = 100;
	// The process's own list comes from this environment variable. Its pattern is the same as the
	// global one, so the global check would match this command too; finding "own" alone shows that
	// the global list was skipped.
	own->m_env = {"VELMOR_AGENT_CONF=app_checks: [{name: own, pattern: {comm: redis}}]"};
	thread_analyzer_info *plain = add(101, 8, "");
	plain->m_comm = "redis-server";
	plain->m_vpid = 101;
	aggregate(own);
	aggregate(plain);
	ASSERT_EQ(1u, own->m_app_checks_found.size());
	EXPECT_EQ("own", own->m_app_checks_found[0].check().name());
	ASSERT_EQ(1u, plain->m_app_checks_found.size());
	EXPECT_EQ("global", plain->m_app_checks_found[0].check().name());
	// Neither has current results: both are asked for.
	EXPECT_EQ(2u, m_app_processes.size());
	EXPECT_TRUE(own->m_app_checks_matched);
}

TEST_F(aggregation_test, a_mesos_check_waits_for_the_mesos_uri)
{
	const std::vector<app_check> checks = {
	    check("{name: mesos-slave, check_module: mesos_slave, pattern: {comm: mesos-agent}}")};
	thread_analyzer_info *t = add(100, 7, "");
	t->m_comm = "mesos-agent";
	// A check that still lacks the URI must not leave its name among those taken, or the later
	// attempt would be refused as a duplicate. The second round shows that a repeated attempt
	// leaves nothing behind either.
	for(int attempt = 0; attempt < 2; ++attempt)
	{
		m_analyzer.metric_targets().match_checks_list(t, t, checks, "global list");
		EXPECT_TRUE(t->m_app_checks_found.empty());
		EXPECT_TRUE(t->m_app_check_names.empty());
	}
	m_access.config().set_mesos_state_uri("http://127.0.0.1:5050/master/state");
	m_analyzer.metric_targets().match_checks_list(t, t, checks, "global list");
	ASSERT_EQ(1u, t->m_app_checks_found.size());
	EXPECT_TRUE(t->m_app_checks_found[0].to_json().isMember("conf_vals"));
}

TEST_F(aggregation_test, a_container_the_filter_rejects_keeps_all_its_threads_out)
{
	captured_log log;
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = "rejected";
	info->m_name = "rejected";
	m_inspector.m_container_manager.add_container(info);
	// An enabled list without rules includes no container.
	auto filter = std::make_shared<proc_filter::conf>("containers");
	filter->set_enabled(true);
	m_access.config().set_container_filter(filter);

	thread_analyzer_info *main = add(100, 7, "rejected");
	thread_analyzer_info *worker = add(101, 7, "rejected");
	// The helper made tid and pid equal; this pid turns the thread into a second one of process
	// 100.
	worker->m_pid = 100;
	thread_analyzer_info *host = add(200, 8, "");
	aggregate(main);
	aggregate(worker);
	aggregate(host);

	ASSERT_EQ(1u, m_progtable.size());
	EXPECT_EQ(host, *m_progtable.begin());
	EXPECT_TRUE(m_by_container.empty());
	EXPECT_EQ(1u, m_main_threads) << "the rejected main thread is not counted either";
	EXPECT_EQ(0, main->m_analysis_flags & thread_analyzer_info::TAF_TIME_ACCOUNTED);
	EXPECT_TRUE(log.contains("Not reporting thread 100 in container rejected"));
	EXPECT_TRUE(log.contains("Not reporting thread 101 in container rejected"));

	// An exited thread there still leaves the table at this flush.
	worker->m_flags |= ZEK_CL_CLOSED;
	// Rejection skips the accounting but not the look at the closed flag; otherwise exited threads
	// of rejected containers would pile up in the table.
	aggregate(worker);
	ASSERT_EQ(1u, m_access.threads_to_remove().size());
	EXPECT_EQ(worker, m_access.threads_to_remove().front());
}

TEST_F(aggregation_test, idle_transactions_close_after_5_ms_and_reset_unless_the_flush_is_normal)
{
	// A normal flush leaves a transaction open after 50 ms of idling and completes it after 150
	// ms. A forced flush has its limit between 4 and 6 ms, and it sets the direction to unknown
	// whether the transaction was completed or not.
	const struct
	{
		analyzer_emitter::flush_flags flags;
		uint64_t idle_ns;
		uint64_t completed;
		// What the socket's transaction waits for afterwards; -1: not looked at.
		int direction;
	} cases[] = {
	    {analyzer_emitter::FLUSH_NORMAL, 50000000ULL, 0, trovi_partial_transaction::DIR_IN},
	    {analyzer_emitter::FLUSH_NORMAL, 150000000ULL, 1, -1},
	    {analyzer_emitter::FLUSH_FORCED, 6000000ULL, 1, trovi_partial_transaction::DIR_UNKNOWN},
	    {analyzer_emitter::FLUSH_FORCED, 4000000ULL, 0, trovi_partial_transaction::DIR_UNKNOWN},
	};
	const uint64_t now = 10 * S;
	m_access.prev_flush_ns() = now;
	int64_t pid = 100;
	for(const auto &c : cases)
	{
		const uint64_t before = m_analyzer.m_trans_table->m_n_client_transactions;
		// The pid also serves as program hash and source port, so each case has its own program
		// and connection, and the program table need not be cleared.
		thread_analyzer_info *t = add(pid, static_cast<uint64_t>(pid), "");
		// A client socket that sent its request and waits for the answer.
		trovi_fdinfo_t &fd = t->m_fdtable.writable_records()[3];
		fd.m_type = MORV_FD_IPV4;
		fd.m_flags = trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
		fd.m_sockinfo.m_ipv4info = morv_ipv4_tuple{};
		fd.m_sockinfo.m_ipv4info.sport = static_cast<uint16_t>(pid);
		fd.m_usrstate.reset(new trovi_partial_transaction());
		trovi_partial_transaction *tr = fd.m_usrstate.get();
		tr->m_direction = trovi_partial_transaction::DIR_IN;
		tr->m_prev_direction = trovi_partial_transaction::DIR_OUT;
		tr->m_end_time = now - c.idle_ns;
		tr->m_req_start_time = 1;
		tr->m_req_first_exit_time = 1;
		// Indexing inserts an empty connection for the socket's tuple, so the manager knows it
		// when the transaction completes.
		m_analyzer.connections()
		    .get_connection_manager()
		    ->m_connections[fd.m_sockinfo.m_ipv4info];
		aggregate(t, nullptr, c.flags);
		EXPECT_EQ(before + c.completed, m_analyzer.m_trans_table->m_n_client_transactions)
		    << c.flags << " idle " << c.idle_ns;
		if(c.direction != -1)
		{
			EXPECT_EQ(c.direction, static_cast<int>(tr->m_direction))
			    << c.flags << " idle " << c.idle_ns;
		}
		++pid;
	}
}

// A thread without an event since the last walk is closed without a charge
// only when its sets are clear: whatever they hold, a transaction the walk
// itself completes included, is added and cleared as a busy thread's.
TEST_F(aggregation_test, an_idle_thread_skips_its_sets_only_when_they_are_clear)
{
	const uint64_t now = 10 * S;
	m_access.prev_flush_ns() = now;
	// The previous walk is set one second back, and the idle thread's last event gets the same
	// time, so the thread counts as having had no event since that walk.
	m_access.last_close_ns() = now - S;
	struct idle_case
	{
		const char *m_name;
		std::function<void(thread_analyzer_info &)> m_fill;
		uint32_t m_errors;
		uint64_t m_completed;
	};
	// The 5 ns without a call must be cleared although they add no error or transaction, and the
	// one failed call must turn up in the leader's m_procinfo.
	const idle_case cases[] = {
	    {"clear sets", [](thread_analyzer_info &) {}, 0, 0},
	    {"a time without a call",
	     [](thread_analyzer_info &t) { t.m_metrics.m_processing.add(0, 5); }, 0, 0},
	    {"a failed call", [](thread_analyzer_info &t) { t.m_syscall_errors.m_count = 1; }, 1,
	     0},
	    {"a transaction the walk completes",
	     [this, now](thread_analyzer_info &t)
	     {
		     trovi_fdinfo_t &fd = t.m_fdtable.writable_records()[3];
		     fd.m_type = MORV_FD_IPV4;
		     fd.m_flags = trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
		     fd.m_sockinfo.m_ipv4info = morv_ipv4_tuple{};
		     fd.m_sockinfo.m_ipv4info.sport = static_cast<uint16_t>(t.m_pid);
		     fd.m_usrstate.reset(new trovi_partial_transaction());
		     trovi_partial_transaction *tr = fd.m_usrstate.get();
		     tr->m_direction = trovi_partial_transaction::DIR_IN;
		     tr->m_prev_direction = trovi_partial_transaction::DIR_OUT;
		     // Idle for 500 ms, longer than the 150 ms that already complete a transaction in a
		     // normal flush. The walk itself therefore completes it and fills sets that were clear
		     // when it reached the thread.
		     tr->m_end_time = now - S / 2;
		     tr->m_req_start_time = 1;
		     tr->m_req_first_exit_time = 1;
		     m_analyzer.connections()
		         .get_connection_manager()
		         ->m_connections[fd.m_sockinfo.m_ipv4info];
	     },
	     0, 1},
	};
	int64_t pid = 100;
	for(const idle_case &c : cases)
	{
		// Two processes of one program: the second's sets go to the first.
		thread_analyzer_info *leader = add(pid, static_cast<uint64_t>(pid), "");
		thread_analyzer_info *idle = add(pid + 1, static_cast<uint64_t>(pid), "");
		// Done before the transaction count is read, so the leader is in place to receive the idle
		// thread's sets and the comparison covers the idle thread alone.
		aggregate(leader);
		idle->m_lastevent_ts = now - S;
		idle->m_lastevent_category = 12;
		c.m_fill(*idle);
		const uint64_t before = m_analyzer.m_trans_table->m_n_client_transactions;
		aggregate(idle);
		EXPECT_EQ(before + c.m_completed, m_analyzer.m_trans_table->m_n_client_transactions)
		    << c.m_name;
		EXPECT_EQ(c.m_errors, leader->m_procinfo->m_syscall_errors.m_count) << c.m_name;
		// What the case put in the sets, or the walk added, is gone.
		EXPECT_EQ(0u, idle->m_metrics.m_processing.m_time_ns) << c.m_name;
		EXPECT_EQ(0u, idle->m_syscall_errors.m_count) << c.m_name;
		// If the sets were cleared before the walk completes the transaction, it would remain here
		// and be added again at the next flush.
		EXPECT_EQ(0u, idle->m_transaction_counters.get_counter()->get_tot_count())
		    << c.m_name;
		EXPECT_EQ(now, idle->m_lastevent_ts) << c.m_name;
		EXPECT_NE(0, idle->m_analysis_flags & thread_analyzer_info::TAF_TIME_ACCOUNTED)
		    << c.m_name;
		pid += 2;
	}
}

TEST_F(aggregation_test, a_mesos_process_is_found_on_a_whole_five_seconds_flush)
{
	// The lookup runs when the flush time is a multiple of 5 s: at 20 s the agent is found, at 21
	// s the same executable is not. Both mesos-agent and mesos-slave set the slave pid, while
	// mesos-master sets the master pid.
	const struct
	{
		const char *exe;
		uint64_t now_s;
		int64_t master;
		int64_t slave;
	} cases[] = {
	    {"/usr/sbin/mesos-agent", 20, -1, 100}, {"/usr/sbin/mesos-agent", 21, -1, -1},
	    {"/usr/sbin/mesos-slave", 25, -1, 100}, {"/usr/sbin/mesos-master", 30, 100, -1},
	    {"/usr/bin/redis-server", 35, -1, -1},
	};
	for(const auto &c : cases)
	{
		// Here -1 means not found. Both are reset because a pid found in one case could change the
		// next, as a known master does after the loop.
		m_access.master_pid() = -1;
		m_access.slave_pid() = -1;
		m_access.prev_flush_ns() = c.now_s * S;
		m_progtable.clear();
		thread_analyzer_info *t = add(100, 7, "");
		t->m_exe = c.exe;
		aggregate(t);
		EXPECT_EQ(c.master, m_access.master_pid()) << c.exe << " at " << c.now_s;
		EXPECT_EQ(c.slave, m_access.slave_pid()) << c.exe << " at " << c.now_s;
	}

	// A master already found keeps the agent's pid away.
	m_access.master_pid() = 50;
	m_access.slave_pid() = -1;
	// 40 s is again a multiple of 5, so the known master is what keeps the agent from being found.
	m_access.prev_flush_ns() = 40 * S;
	m_progtable.clear();
	thread_analyzer_info *agent = add(101, 8, "");
	agent->m_exe = "/usr/sbin/mesos-agent";
	aggregate(agent);
	EXPECT_EQ(-1, m_access.slave_pid());

	// A configured state URI ends the detection.
	m_access.master_pid() = -1;
	// The flush time is still 40 s and the master pid is -1 again, so the URI alone explains why
	// the slave pid stays -1.
	m_access.config().set_mesos_state_uri("http://127.0.0.1:5050/master/state");
	m_progtable.clear();
	thread_analyzer_info *configured = add(102, 9, "");
	configured->m_exe = "/usr/sbin/mesos-agent";
	aggregate(configured);
	EXPECT_EQ(-1, m_access.slave_pid());
}
} // namespace
