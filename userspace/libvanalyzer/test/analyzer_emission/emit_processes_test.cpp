/*
 * Exercises the emission of programs, containers, connections and internal figures from a
 * hand-built thread table. Tests fill the inspector's table and the analyzer's state directly, run
 * emit() or flush_processes(), and read the sample, counters and log back through the test access
 * object. The sample and the thread table outlive a single emission, so tests that count over
 * several passes start a new sample or clear the table first. Settings, feature switches and raw
 * pointers to locals are put back before a test ends, by scope objects or by hand.
 */
#include "analyzer/trovi_analyzer.h"
#include "capture/morv_types.h"
#include "captured_log.h"
#include "connection_table/analyzer_connection_table.h"
#include "connections/trovi_connection.h"
#include "connections/trovi_connection_manager.h"
#include "containers/trovi_container_info.h"
#include "counters/percentile.h"
#include "discovery/prom_emitter.h"
#include "discovery/prom_stats.h"
#include "discovery/promreap_manager.h"
#include "event_source/trovi_event_source.h"
#include "event_source/trovi_handle.h"
#include "events/zek_flag_names.h"
#include "fd_listener/trovi_analyzer_fd_listener.h"
#include "feature_switch.h"
#include "inspector/trovi.h"
#include "internal_metrics/internal_metrics.h"
#include "parser/trovi_parser.h"
#include "platform/agent_platform.h"
#include "process_emitter/custom_metric_targets.h"
#include "procfs/procfs_parser.h"
#include "prom_helper.h"
#include "recording_proxy.h"
#include "records/analyzer_thread.h"
#include "rules/stress_tool_matcher.h"
#include "security/userdb.h"
#include "setting_scope.h"
#include "settings/app_check.h"
#include "table_thread.h"
#include "tavrix.pb.h"
#include "threads/trovi_thread_manager.h"
#include "time_units.h"
#include "tracing/tracer_emitter.h"
#include "transactions/trovi_transaction_table.h"
#include "trovi_analyzer_test_access.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// Far above any pid the machine hands out: no /proc entry answers for them.
constexpr int64_t c_pid_base = 3900000;

// Members are destroyed in reverse order: the access object, then the analyzer, then the inspector
// whose address the analyzer was built with. A test that hangs something of the analyzer on the
// inspector has to unhook it itself.
class emit_processes_test : public testing::Test
{
protected:
	emit_processes_test() : m_analyzer(&m_inspector), m_access(m_analyzer)
	{
		m_access.procfs_parser().reset(new trovi_procfs_parser(1, 1 << 20, false, 1, 1));
		m_access.skip_proc_parsing() = true;
		// The two flush times lie one S apart, the same length emit() hands over, so the times
		// agree with the interval. They stay fixed: emit() does not advance them, and repeated
		// calls see the same interval.
		m_access.prev_flush_ns() = 100 * S;
		m_access.next_flush_ns() = 101 * S;
	}

	/** A thread in the inspector's table; a main thread when tid is pid. */
	thread_analyzer_info *add(int64_t tid, int64_t pid, uint64_t program_hash)
	{
		return add_table_thread(m_inspector, m_analyzer, tid, pid, program_hash);
	}
	// One number serves as pid offset and program hash, so different numbers give different
	// programs. With tid equal to pid the thread is a main thread.
	thread_analyzer_info *add_process(int64_t n)
	{
		return add(c_pid_base + n, c_pid_base + n, n);
	}

	// Runs the program emission alone, not a whole flush, with the previous flush time read at the
	// call. Messages go into the current sample, which is why tests that compare message counts
	// call new_sample() between emissions.
	void emit(analyzer_emitter::flush_flags flags = analyzer_emitter::FLUSH_NORMAL)
	{
		tracer_emitter span("flush");
		m_analyzer.programs().emit_processes(nullptr, S, false, flags, span,
		                                     m_access.prev_flush_ns());
	}

	trovi m_inspector;
	trovi_analyzer m_analyzer;
	trovi_analyzer_test_access m_access;
};

TEST_F(emit_processes_test, every_program_is_written_when_fewer_than_the_top_count)
{
	// The flush filter is off by default: the older emission with its top 30.
	for(int64_t n = 1; n <= 25; ++n)
	{
		// Main threads take offsets 1 to 25 and second threads 101 to 125, so no tid is used twice
		// while both threads of a pair carry the same hash.
		add_process(n)->m_comm = "program" + std::to_string(n);
		// A second thread folds into its program.
		add(c_pid_base + 100 + n, c_pid_base + n, n);
	}
	emit();
	ASSERT_EQ(25, m_access.metrics().programs_size());
	std::set<std::string> names;
	for(const auto &program : m_access.metrics().programs())
	{
		names.insert(program.procinfo().details().comm());
		// The second thread must not add a pid of its own: a program's pids count processes, not
		// threads.
		EXPECT_EQ(1, program.pids_size()) << program.procinfo().details().comm();
	}
	EXPECT_EQ(25u, names.size());
}

// Each flush folds a process's threads into the program of its main thread's
// hash at that flush, with its table's descriptor usage, whatever an earlier
// flush folded them into.
TEST_F(emit_processes_test, a_process_threads_join_the_program_of_its_hash_at_each_flush)
{
	thread_analyzer_info *first = add_process(1);
	first->m_fdlimit = 10;
	// Indexing creates the record, so the two lines open descriptors 3 and 4. Two of a limit of 10
	// give the 20 percent expected below.
	first->m_fdtable.writable_records()[3];
	first->m_fdtable.writable_records()[4];
	add(c_pid_base + 101, c_pid_base + 1, 1);
	add(c_pid_base + 102, c_pid_base + 1, 1);
	add_process(2);
	add(c_pid_base + 201, c_pid_base + 2, 2);
	struct flush_case
	{
		const char *m_name;
		uint64_t m_first_hash;
		// Threads, pids and descriptor usage of each program, in ascending order.
		std::vector<std::tuple<uint32_t, int, uint32_t>> m_programs;
	};
	// The first process has three threads and the second two, hence the tuples {3, 1, 20} and {2,
	// 1, 0}. Joined they make 3 + 2 = 5 threads in 2 pids, and the 20 percent must survive the
	// merge with a process that has 0. Going back to "apart" afterwards shows that nothing of the
	// merge is remembered.
	const flush_case cases[] = {
	    {"apart", 1, {{2, 1, 0}, {3, 1, 20}}},
	    {"apart again", 1, {{2, 1, 0}, {3, 1, 20}}},
	    {"the first renamed into the second's program", 2, {{5, 2, 20}}},
	    {"apart once more", 1, {{2, 1, 0}, {3, 1, 20}}},
	};
	for(const flush_case &c : cases)
	{
		// Only the main thread's hash changes. Threads 101 and 102 keep hash 1, so they reach the
		// second program only if the emission goes by the main thread.
		first->m_program_hash = c.m_first_hash;
		m_access.new_sample();
		emit();
		std::vector<std::tuple<uint32_t, int, uint32_t>> programs;
		for(const auto &program : m_access.metrics().programs())
		{
			const auto &resources = program.procinfo().resource_counters();
			programs.emplace_back(resources.threads_count(), program.pids_size(),
			                      resources.fd_usage_pct());
		}
		// Sorting makes the comparison independent of the order in which programs were written;
		// the thread count is compared first.
		std::sort(programs.begin(), programs.end());
		EXPECT_EQ(c.m_programs, programs) << c.m_name;
	}
}

// A process whose threads all exited leaves the table whole, in whatever
// order the walk queued its threads.
TEST_F(emit_processes_test, an_exited_process_leaves_the_table_with_its_threads)
{
	// Both orders are tried because removing the main thread first leaves a thread in the queue
	// whose process is already going.
	for(const bool main_first : {true, false})
	{
		const int64_t pid = c_pid_base + 1, tid = c_pid_base + 2;
		thread_analyzer_info *main = add_process(1);
		thread_analyzer_info *thread = add(tid, pid, 1);
		thread->m_flags |= ZEK_CL_CLONE_THREAD | ZEK_CL_CLOSED;
		main->m_flags |= ZEK_CL_CLOSED;
		// Accounts for the one thread added above, so that the main thread is still a parent with
		// a child when the flush reaches it.
		main->m_nchilds = 1;
		m_access.threads_to_remove() =
		    main_first ? std::vector<thread_analyzer_info *>{main, thread}
		               : std::vector<thread_analyzer_info *>{thread, main};
		m_access.flush_processes();
		EXPECT_EQ(m_inspector.m_thread_manager->m_threadtable.count(pid), 0u) << main_first;
		EXPECT_EQ(m_inspector.m_thread_manager->m_threadtable.count(tid), 0u) << main_first;
		// The queue holds raw pointers. An entry left behind would point to a thread that is no
		// longer in the table.
		EXPECT_TRUE(m_access.threads_to_remove().empty());
	}
}

// A leaving process's descriptors reach the analyzer's listener as they did
// through the inspector's walk: its own socket's connection closes, one it
// shares with its parent stays open, and the parent's records stay its own.
TEST_F(emit_processes_test, a_leaving_process_closes_only_the_sockets_it_alone_held)
{
	trovi_analyzer_fd_listener *listener = m_access.fd_listener();
	listener->set_ipv4_connection_manager(m_analyzer.connections().get_connection_manager());
	// Connects the analyzer's listener to the parser by hand, so that closing a descriptor can
	// reach the connection table set one line earlier.
	m_inspector.get_parser()->set_fd_listener(listener);
	trovi_connection_manager &connections = *m_analyzer.connections().get_connection_manager();
	for(const bool forked : {false, true})
	{
		// Both passes use the same pid and the same address tuple, so threads and connections of
		// the first pass have to go.
		m_inspector.m_thread_manager->clear();
		connections.m_connections.clear();
		thread_analyzer_info *parent = add_process(1);
		trovi_fdinfo_t file;
		file.m_type = MORV_FD_FILE_V2;
		file.add_filename("/var/log/app");
		trovi_fdinfo_t socket;
		socket.m_type = MORV_FD_IPV4;
		socket.m_flags = trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
		socket.m_sockinfo.m_ipv4info = {0x0100000a, 0x0200000a, 40000, 80, 2};
		parent->add_fd(3, file);
		parent->add_fd(5, socket);
		const std::string comm = "app";
		// Registered once, for the parent's descriptor 5. The child of the forked pass gets no
		// registration of its own, so the connection still counts a single holder there.
		trovi_connection *connection =
		    connections.add_connection(socket.m_sockinfo.m_ipv4info, &comm, parent->m_pid,
		                               parent->m_tid, 5, true, 1, 0, 0);
		ASSERT_NE(nullptr, connection);
		// Kept as an address, not a value: after the child has left, the same pointer shows that
		// the parent's record was neither copied nor replaced.
		const trovi_fdinfo_t *parent_file = parent->m_fdtable.records().lookup(3);
		thread_analyzer_info *leaving = parent;
		if(forked)
		{
			leaving = add_process(2);
			leaving->m_ptid = parent->m_tid;
			// The child takes over the parent's table instead of opening descriptors itself, so
			// descriptor 5 is the shared socket in both processes.
			leaving->m_fdtable.share_from(parent->m_fdtable);
		}
		leaving->m_flags |= ZEK_CL_CLOSED;
		// Copied out beforehand, because the flush removes the thread and its pointer must not be
		// read afterwards.
		const int64_t tid = leaving->m_tid;
		m_access.threads_to_remove() = {leaving};
		m_access.flush_processes();

		EXPECT_EQ(0u, m_inspector.m_thread_manager->m_threadtable.count(tid)) << forked;
		// Without a fork the only holder leaves: the connection is flagged closed and its count
		// falls from 1 to 0. With a fork the parent still holds the socket, so the flag stays
		// clear and the count stays 1.
		EXPECT_EQ(!forked,
		          (connection->m_analysis_flags & trovi_connection::AF_CLOSED) != 0)
		    << forked;
		EXPECT_EQ(forked ? 1 : 0, connection->m_refcount) << forked;
		if(forked)
		{
			EXPECT_EQ(parent_file, parent->m_fdtable.records().lookup(3));
		}
		// The flush may do without the listener while it works, but the parser must end up with
		// the one it had.
		EXPECT_EQ(listener, m_inspector.get_parser()->m_fd_listener) << forked;
	}
	// The analyzer is destroyed before the inspector, so the parser must not keep a pointer to the
	// analyzer's listener into teardown.
	m_inspector.get_parser()->set_fd_listener(nullptr);
}

// What a flush reads of a process's descriptors follows every path they
// come by, those its listener never hears of included: a listener added as
// the /proc scan or a dup adds it, or inherited at a fork, shows in the next
// flush's listening ports, and a request waiting too long on a socket added
// so is closed by the next flush.
TEST_F(emit_processes_test, the_next_flush_sees_descriptors_its_listener_never_heard_of)
{
	thread_analyzer_info *parent = add_process(1);
	thread_analyzer_info *child = add_process(2);
	parent->m_vpid = parent->m_pid;
	child->m_vpid = child->m_pid;
	// This first emission fills the port sets, still without a port. The later ones therefore
	// start from an existing result that they must bring up to date.
	emit();
	ASSERT_TRUE(parent->m_listening_ports);
	ASSERT_TRUE(child->m_listening_ports);
	EXPECT_TRUE(parent->m_listening_ports->empty());

	trovi_fdinfo_t listening;
	listening.m_type = MORV_FD_IPV4_SERVER;
	listening.m_sockinfo.m_ipv4serverinfo.port = 8080;
	// The descriptor goes straight into the thread's table and no event passes through the parser,
	// so only a fresh look at the table can find port 8080. The child then gets it by sharing,
	// without an add of its own.
	parent->add_fd(4, listening);
	child->m_fdtable.share_from(parent->m_fdtable);
	emit();
	EXPECT_EQ(std::set<uint16_t>{8080}, *parent->m_listening_ports);
	EXPECT_EQ(std::set<uint16_t>{8080}, *child->m_listening_ports);

	trovi_fdinfo_t socket;
	socket.m_type = MORV_FD_IPV4;
	socket.m_flags = trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
	socket.m_sockinfo.m_ipv4info = {0x0100000a, 0x0200000a, 40000, 80, 2};
	socket.m_usrstate.reset(new trovi_partial_transaction());
	trovi_partial_transaction &request = *socket.m_usrstate;
	// Models a client that has sent its request and has begun to read the answer. The last
	// activity is at 1 S while the previous flush is at 100 S, which makes the wait far longer
	// than an interval.
	request.m_direction = trovi_partial_transaction::DIR_IN;
	request.m_prev_direction = trovi_partial_transaction::DIR_OUT;
	request.m_end_time = 1 * S;
	request.m_req_start_time = 1;
	request.m_req_first_exit_time = 1;
	request.m_bytes_in = 9;
	// Indexing the map creates a default connection under the socket's tuple, without the
	// bookkeeping of add_connection.
	m_analyzer.connections()
	    .get_connection_manager()
	    ->m_connections[socket.m_sockinfo.m_ipv4info];
	// The counter is compared as a difference, so the test does not depend on what the two earlier
	// emissions left in it.
	const uint32_t closed = m_analyzer.m_trans_table->m_n_client_transactions;
	parent->add_fd(5, socket);
	emit();
	EXPECT_EQ(closed + 1, m_analyzer.m_trans_table->m_n_client_transactions);
}

TEST_F(emit_processes_test, user_names_follow_in_ascending_uid_order)
{
	for(const bool lookups : {false, true})
	{
		setting_scope<bool> scope("username_lookups", "", lookups);
		m_access.new_sample();
		// Deliberately out of order: the processes are added with 4242001, 0 and 4242000, and the
		// sample must list 0, 4242000 and 4242001.
		const uint32_t uids[] = {4242001, 0, 4242000};
		for(int64_t n = 0; n < 3; ++n)
		{
			add_process(n)->m_user.set_uid(uids[n]);
		}
		emit();
		const auto &users = m_access.metrics().userdb();
		if(!lookups)
		{
			// With lookups off the list stays empty even though the processes do have uids.
			EXPECT_EQ(0, users.size());
			continue;
		}
		ASSERT_EQ(3, users.size());
		EXPECT_EQ(0u, users[0].id());
		// The name of uid 0 is up to the machine, so it is looked up instead of spelled out. The
		// two high uids are expected to be unknown there and fall back to "uid" followed by the
		// number.
		EXPECT_EQ(userdb::getpwuid(0), users[0].name());
		EXPECT_EQ(4242000u, users[1].id());
		EXPECT_EQ("uid4242000", users[1].name());
		EXPECT_EQ(4242001u, users[2].id());
		EXPECT_EQ("uid4242001", users[2].name());
	}
}

TEST_F(emit_processes_test, the_sample_containers_get_their_custom_metric_counts)
{
	for(const bool promreap : {true, false})
	{
		setting_scope<bool> scope("use_promreap", "", promreap);
		m_access.new_sample();
		m_access.metrics().add_containers()->set_id("c1");
		m_access.metrics().add_containers()->set_id("c2");
		// Each tuple is the sent count followed by the total. Only c1 gets entries; c2 shows what
		// a container without counts receives.
		m_access.jmx_counts() = {{"c1", std::make_tuple(3u, 5u)}};
		m_access.app_check_counts() = {{"c1", std::make_tuple(1u, 2u)}};
		m_access.prometheus_counts() = {{"c1", std::make_tuple(4u, 9u)}};
		emit();
		const auto &c1 = m_access.metrics().containers(0).resource_counters();
		EXPECT_EQ(3u, c1.jmx_sent());
		EXPECT_EQ(5u, c1.jmx_total());
		EXPECT_EQ(1u, c1.app_checks_sent());
		EXPECT_EQ(2u, c1.app_checks_total());
		// With the scraping companion, only it reports Prometheus counts.
		EXPECT_EQ(!promreap, c1.has_prometheus_sent()) << promreap;
		// An unset protobuf field reads as its default 0, so the presence check above is what
		// tells "not reported" from "reported as zero".
		EXPECT_EQ(promreap ? 0u : 4u, c1.prometheus_sent());
		EXPECT_EQ(promreap ? 0u : 9u, c1.prometheus_total());
		const auto &c2 = m_access.metrics().containers(1).resource_counters();
		// A container without counts must still have the field set, to zero, and not left out.
		EXPECT_TRUE(c2.has_jmx_sent());
		EXPECT_EQ(0u, c2.jmx_total());
		EXPECT_EQ(0u, c2.app_checks_total());
		EXPECT_EQ(1u, m_access.jmx_counts().count("c2")) << "created as zero";
	}
}

TEST_F(emit_processes_test, a_flush_without_emission_sends_nothing_and_zeroes_the_drop_counter)
{
	captured_log log;
	auto proxy = std::make_shared<recording_proxy>();
	m_access.app_checks_proxy() = proxy;
	m_analyzer.metric_targets().set_app_checks(
	    {YAML::Load("{name: redis, pattern: {comm: redis}}").as<app_check>()});
	// The name is longer than the check's pattern "redis", so the single app process in the later
	// request also shows that a partial name match is enough.
	thread_analyzer_info *redis = add_process(1);
	redis->m_comm = "redis-server";
	redis->m_vpid = 1;

	m_access.ipv4_drops() = 7;
	emit(analyzer_emitter::FLUSH_FORCED_NO_EMIT);
	// The drop counter belongs to the interval, so it is cleared even when nothing is sent;
	// otherwise these drops would be counted again in the next interval.
	EXPECT_EQ(0u, m_access.ipv4_drops());
	EXPECT_EQ(0u, proxy->m_refreshes);
	EXPECT_TRUE(proxy->m_requests.empty());
	EXPECT_FALSE(log.contains("IPv4 table size:"));
	// The table does not hold the test's own pid, a case that is logged on a normal flush. Its
	// absence here shows that the message is held back.
	EXPECT_FALSE(log.contains("Couldn't find threadinfo for our pid"));

	// Set again because the first emission has just cleared it; the error about the table size
	// needs a count above zero.
	m_access.ipv4_drops() = 7;
	emit(analyzer_emitter::FLUSH_NORMAL);
	EXPECT_EQ(0u, m_access.ipv4_drops());
	EXPECT_EQ(Poco::Message::PRIO_ERROR, log.priority_of("IPv4 table size:"));
	EXPECT_EQ(1u, proxy->m_refreshes);
	ASSERT_EQ(1u, proxy->m_requests.size());
	EXPECT_EQ(1u, proxy->m_requests[0].app_processes);
}

TEST_F(emit_processes_test, a_missing_own_thread_is_warned_about)
{
	captured_log log;
	const int own = tvagent::get_agent_platform()->getpid();
	const std::string warning = "Couldn't find threadinfo for our pid " + std::to_string(own);
	add_process(1);
	emit();
	EXPECT_EQ(Poco::Message::PRIO_WARNING, log.priority_of(warning));

	// Drops the first warning, so that the last check sees only what the second emission logs.
	log.clear();
	add(own, own, 99);
	emit();
	EXPECT_FALSE(log.contains(warning));
}

TEST_F(emit_processes_test, server_programs_are_counted_with_their_transaction_time)
{
	thread_analyzer_info *server = add_process(1);
	server->m_metrics.m_net.add(1, 1000);
	// The server has 3000 of transaction time in all its counters and 5000 in the external ones.
	// The expected 5000 shows that the program time comes from the external counters alone, not
	// from the other set or the sum of 8000.
	server->m_transaction_counters.get_counter()->add_in(2, 3000);
	server->m_external_transaction_counters.get_counter()->add_in(1, 5000);
	thread_analyzer_info *client = add_process(2);
	client->m_metrics.m_net.add(1, 1000);
	// Only outgoing transactions: the client is emitted as a program, but neither the server count
	// nor the server time may include it.
	client->m_transaction_counters.get_counter()->add_out(4, 9000);
	emit();
	EXPECT_EQ(1u, m_analyzer.programs().num_server_programs());
	EXPECT_EQ(5000u, m_access.server_transactions_time_ns());
	EXPECT_EQ(2u, m_access.metrics().programs_size());
}

TEST_F(emit_processes_test, capacity_scores_are_skipped_with_a_thousand_threads_or_more)
{
	morv_machine_info machine{};
	machine.num_cpus = 1;
	// The inspector holds a raw pointer to this local, so it is reset at the end of the test,
	// before the local goes away.
	m_inspector.m_machine_info = &machine;
	m_access.make_score_calculators(1);
	// The larger table first: the host keeps the highest score of the interval.
	for(const size_t threads : {1000u, 999u})
	{
		m_inspector.m_thread_manager->clear();
		const double before = m_access.host_metrics().get_capacity_score();
		thread_analyzer_info *server = add_process(1);
		server->m_metrics.m_net.add(1, 1000);
		server->m_transaction_counters.get_counter()->add_in(1, 1000);
		// A full accept queue is a capacity score of its own.
		server->m_connection_queue_usage_pct = 60;
		// Starts at 1 because the main thread counts too: 999 additions make 1000 threads, 998
		// make 999. The offset of 1000 keeps the tids clear of the main thread's.
		for(size_t n = 1; n < threads; ++n)
		{
			add(c_pid_base + 1000 + static_cast<int64_t>(n), c_pid_base + 1, 1);
		}
		emit();
		if(threads < 1000)
		{
			// At 999 threads the scores are computed, and the 60 percent queue usage is the
			// highest of them.
			EXPECT_FLOAT_EQ(60, m_access.host_metrics().get_capacity_score());
		}
		else
		{
			// At exactly 1000 threads the host's score must not move from the value read before
			// the emission.
			EXPECT_EQ(before, m_access.host_metrics().get_capacity_score());
		}
	}
	m_inspector.m_machine_info = nullptr;
}
TEST_F(emit_processes_test, the_interval_figures_go_to_the_internal_metrics)
{
	auto internals = std::make_shared<internal_metrics>();
	m_access.internals() = internals;
	// Set directly, as no thread is really dropped here; the figure must arrive unchanged in the
	// internal metrics.
	m_inspector.m_thread_manager->m_n_drops = 4;
	add_process(1);
	add(c_pid_base + 50, c_pid_base + 1, 1);
	add_process(2);
	m_access.config().set_mesos_autodetect_enabled(false);
	emit();
	// Two main threads and one further thread give 2 processes and 3 threads.
	EXPECT_EQ(2, internals->get_counter("tvagent.analyzer.processes"));
	EXPECT_EQ(3, internals->get_counter("tvagent.analyzer.threads"));
	EXPECT_EQ(4, internals->get_counter("tvagent.analyzer.threads.dropped"));
	EXPECT_EQ(0, internals->get_counter("tvagent.analyzer.containers"));
	EXPECT_EQ(0, internals->get_counter("tvagent.analyzer.javaprocs"));
	EXPECT_EQ(0, internals->get_counter("tvagent.analyzer.appchecks"));
	EXPECT_EQ(0, internals->get_counter("tvagent.analyzer.mesos.autodetect"));
}
TEST_F(emit_processes_test, a_container_keeps_its_percentile_samples_across_its_programs)
{
	m_access.config().set_percentiles({50, 95}, nullptr);
	for(int64_t n = 1; n <= 2; ++n)
	{
		thread_analyzer_info *t = add_process(n);
		t->m_container_id = "c1";
		t->get_percentiles();
		t->m_metrics.m_net.add(1, 1000);
		t->m_transaction_counters.get_counter()->add_in(1, 1000 * n);
	}
	emit();
	const auto &estimator =
	    m_access.container("c1").m_transaction_counters.get_counter()->m_percentile_in;
	ASSERT_NE(nullptr, estimator);
	// Two programs share the container and each brings one incoming transaction, so 1 + 1 samples
	// must arrive. Had the second program replaced the container's estimator, only 1 would be
	// left.
	EXPECT_EQ(2u, estimator->sample_count()) << "one transaction of each program";
	const percentile *given = estimator.get();

	// A later flush finds the container's estimators in place.
	emit();
	// The same address after another emission means that the estimator was reused and not
	// allocated anew.
	EXPECT_EQ(
	    given,
	    m_access.container("c1").m_transaction_counters.get_counter()->m_percentile_in.get());
}
TEST_F(emit_processes_test, a_container_collects_file_and_device_figures_only_when_asked)
{
	for(const uint32_t per_container : {0u, 5u})
	{
		setting_scope<uint32_t> files("top_files", "per_container", per_container);
		setting_scope<uint32_t> devices("top_file_devices", "per_container", per_container);
		m_inspector.m_thread_manager->clear();
		// The container's state is kept between passes, so its figures are cleared along with the
		// thread table; the sums below count from zero.
		m_access.container("c1").m_files_stat.clear();
		m_access.container("c1").m_devs_stat.clear();
		for(int64_t n = 1; n <= 2; ++n)
		{
			thread_analyzer_info *t = add_process(n);
			t->m_container_id = "c1";
			t->main_thread_ainfo()->m_file_stats_by_name["/var/log/app"].m_bytes = 100;
			t->main_thread_ainfo()->m_file_stats_by_device[2049].m_open_count = 3;
		}
		emit();
		analyzer_container_state &state = m_access.container("c1");
		if(per_container == 0)
		{
			EXPECT_TRUE(state.m_files_stat.empty());
			EXPECT_TRUE(state.m_devs_stat.empty());
			continue;
		}
		// Each of the two programs brings 100 bytes and 3 opens, which makes 200 and 6 for the
		// container.
		EXPECT_EQ(200u, state.m_files_stat["/var/log/app"].m_bytes) << "both programs";
		EXPECT_EQ(6u, state.m_devs_stat[2049].m_open_count);
	}
}
TEST_F(emit_processes_test, a_program_lists_its_devices_up_to_its_setting)
{
	tvx_test::feature_switch breakdown(FILE_BREAKDOWN, true);
	m_access.device_names() = {{8, "/dev/sda1"}, {9, "/dev/sdb1"}};
	// The process uses two devices, so settings 0, 1 and 2 each act as the exact limit and the
	// list must be as long as the setting.
	for(const uint32_t per_program : {0u, 1u, 2u})
	{
		setting_scope<uint32_t> devices("top_file_devices", "per_program", per_program);
		m_access.new_sample();
		m_inspector.m_thread_manager->clear();
		thread_analyzer_info *t = add_process(1);
		t->main_thread_ainfo()->m_file_stats_by_device[8].m_bytes = 5;
		t->main_thread_ainfo()->m_file_stats_by_device[9].m_bytes = 7;
		emit();
		ASSERT_EQ(1, m_access.metrics().programs_size());
		EXPECT_EQ(static_cast<int>(per_program),
		          m_access.metrics().programs(0).procinfo().top_devices_size());
	}
}
TEST_F(emit_processes_test, both_container_selectors_write_the_known_container)
{
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = "c1";
	info->m_name = "web";
	info->m_type = CT_DOCKER;
	// The container has to be known to the manager, since the test is about containers that both
	// selectors can look up by the id the thread carries.
	m_inspector.m_container_manager.add_container(info);
	for(const bool smart : {false, true})
	{
		setting_scope<bool> scope("smart_container_reporting", "", smart);
		m_access.new_sample();
		m_inspector.m_thread_manager->clear();
		thread_analyzer_info *t = add_process(1);
		t->m_container_id = "c1";
		emit();
		ASSERT_EQ(1, m_access.metrics().containers_size()) << smart;
		EXPECT_EQ("c1", m_access.metrics().containers(0).id());
		// Only the selector of the particular rules counts the flushes a container was in.
		EXPECT_EQ(smart ? 1u : 0u, m_access.container("c1").m_age) << smart;
	}
}
} // namespace

TEST_F(emit_processes_test, connections_are_emitted_as_the_network_breakdown_and_its_setting_say)
{
	struct
	{
		bool breakdown;
		bool full;
		// The two connections differ only in their source port, 3000 and 3001. Without the
		// breakdown nothing is written, with it they merge into one message, and with full
		// connections each gets its own.
		int messages;
	} cases[] = {{false, false, 0}, {true, false, 1}, {true, true, 2}};
	const int64_t client = c_pid_base + 1;
	const int64_t server = c_pid_base + 2;
	add_process(1)->m_comm = "client";
	add_process(2)->m_comm = "server";
	trovi_connection_manager &table = *m_analyzer.connections().get_connection_manager();
	for(const auto &c : cases)
	{
		tvx_test::feature_switch breakdown(NETWORK_BREAKDOWN, c.breakdown);
		setting_scope<bool> full("emitfullconnections_enabled", "", c.full);
		table.m_connections.clear();
		for(uint16_t port : {3000, 3001})
		{
			morv_ipv4_tuple t{};
			t.sip = 0x0100000a;
			t.dip = 0x0200000a;
			t.sport = port;
			t.dport = 80;
			t.l4proto = 2;
			const std::string client_comm = "client";
			const std::string server_comm = "server";
			// The tuple is added twice, once from the client's end with true and once from the
			// server's with false, so that a single connection knows both processes. The 10 bytes
			// are booked on the client side.
			table.add_connection(t, &client_comm, client, client, port, true, 1, 0, 0)
			    ->m_metrics.m_client.add_out(1, 10);
			table.add_connection(t, &server_comm, server, server, port, false, 1, 0, 0);
		}
		m_access.new_sample();
		emit();
		EXPECT_EQ(c.messages, m_access.metrics().ipv4_connections_size())
		    << "breakdown " << c.breakdown << ", full " << c.full;
		// Whichever connection comes first will do, as both were given 10 bytes. They read 0 after
		// an emission and are still 10 when the breakdown is off.
		const uint64_t left =
		    table.m_connections.begin()->second.m_metrics.m_client.m_bytes_out;
		EXPECT_EQ(c.breakdown ? 0u : 10u, left)
		    << "an emission clears the interval's figures";
	}
}

TEST_F(emit_processes_test, a_driverless_capture_asks_for_the_full_driver_unless_a_stress_tool_runs)
{
	// The list is static and shared with other tests, so it is saved here and put back at the end.
	const std::vector<std::string> saved = stress_tool_matcher::m_comm_list;
	stress_tool_matcher::set_comm_list({"stress-ng"});
	tvx_test::feature_switch full_syscalls(FULL_SYSCALLS, true);
	m_inspector.m_mode = MORV_MODE_NODRIVER;
	m_access.next_flush_ns() = 100 * S; // no probes: the processes are young
	for(const char *comm : {"nginx", "stress-ng"})
	{
		// A new source for each command name, so that a driver request made for nginx cannot
		// influence the pass with the stress tool.
		trovi_event_source source(std::make_unique<trovi_nodriver_handle>(nullptr), false,
		                          {}, {}, UINT64_MAX, "02:42:ac:11:00:02", false, "", "",
		                          "");
		m_access.event_source() = &source;
		add_process(1)->m_comm = comm;
		captured_log log;
		emit();
		// The source is a local of the loop body; the analyzer must let go of it before the pass
		// ends.
		m_access.event_source() = nullptr;
		EXPECT_EQ(std::string(comm) == "nginx" ? 1u : 0u,
		          log.count("Requesting change state to 1"))
		    << comm;
	}
	stress_tool_matcher::set_comm_list(saved);
}

TEST_F(emit_processes_test, the_second_scraping_generation_writes_its_counts_into_the_programs)
{
	add_process(1)->m_comm = "program";
	emit();
	ASSERT_EQ(1, m_access.metrics().programs_size());
	// The baseline: without a manager the emission creates no Prometheus count, so the entry found
	// later can only come from the second emission.
	EXPECT_EQ(0u, m_access.prometheus_counts().count(""));

	promreap_conf conf;
	auto manager = std::make_shared<promreap_manager>();
	manager->m_prom_stats = std::make_shared<prom_stats>(conf);
	// The emitter gets the same statistics object as the manager, so both work on one set of
	// figures.
	manager->m_prom_emitter = std::make_shared<prom_emitter>(
	    conf, [] { return 1; }, std::make_shared<prom_emitter::result_queue>(10),
	    manager->m_prom_stats);
	m_access.prom_manager() = manager;
	m_access.new_sample();
	emit();
	ASSERT_EQ(1, m_access.metrics().programs_size());
	EXPECT_EQ(1u, m_access.prometheus_counts().count("")) << "the host's count of this program";
	// Drops the analyzer's share, so that the manager does not live on past conf, the local its
	// parts were built from.
	m_access.prom_manager().reset();
}
