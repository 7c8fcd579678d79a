// The activity audit: its flush and counters, labels, connections, file
// writes, executed commands and Kubernetes events.
#include "connections/trovi_connection_manager.h"
#include "fd_listener/trovi_analyzer_fd_listener.h"
#include "infrastructure_state/infrastructure_state.h"
#include "log_capture.h"
#include "security/secure_audit.h"
#include "security_fixture.h"
#include "test_files.h"
#include "utils/trovi_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tavrix.pb.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using tvx_test::load_settings;

// Nanoseconds per second; the times handed to flush are in nanoseconds.
constexpr uint64_t S = 1000000000ULL;
// The protocol value inside a tuple. The audit record carries the IP protocol number instead,
// which is 6.
constexpr uint8_t TCP = 2;
// The counters are addressed by position in these tests: 0, 1 and 2 are recorded commands,
// connections and Kubernetes events, 4, 5 and 6 those dropped by a limit, 8 connections of
// processes that are not interactive, and 10 enrichment errors.
const std::array<int, 11> ZEROS{};

morv_ipv4_tuple tuple(const char *client, const char *server, uint16_t sport = 40000,
                      uint16_t dport = 443)
{
	morv_ipv4_tuple t{};
	inet_pton(AF_INET, client, &t.sip);
	inet_pton(AF_INET, server, &t.dip);
	t.sport = sport;
	t.dport = dport;
	t.l4proto = TCP;
	return t;
}

// Fixture for the activity audit. The audit gets plain pointers to m_cloud, m_handler and
// m_metrics, so it has to be destroyed before them; a local from make or a member of a derived
// fixture meets this. What is pending can be read through get_batch, what was sent through
// m_handler, and the counters through m_metrics.
class activity_audit : public tvx_test::security_test
{
protected:
	// Connects the metrics sink after construction; the test of a missing sink builds its audit by
	// hand for that reason.
	std::unique_ptr<secure_audit> make(const std::string &yaml = "")
	{
		load_settings(yaml);
		auto audit = std::make_unique<secure_audit>(&m_cloud, &m_handler);
		audit->set_internal_metrics(&m_metrics);
		return audit;
	}

	/** An interactive process: its main thread carries the flag. */
	thread_analyzer_info *interactive_process(int64_t pid, const std::string &comm = "bash",
	                                          const std::string &container = "")
	{
		thread_analyzer_info *thread = add_thread(pid, pid, comm, container);
		thread->m_analysis_flags |= thread_analyzer_info::TAF_INTERACTIVE;
		return thread;
	}

	// The process has to be added first, because the connection takes its thread reference here.
	trovi_connection client_connection(int64_t pid)
	{
		trovi_connection connection;
		connection.m_client_pid = pid;
		connection.m_client_tid = pid;
		connection.m_client_thread = ref(pid);
		return connection;
	}

	tvx_test::fixed_cloud m_cloud;
	tvx_test::recording_audit_handler m_handler;
	tvx_test::recording_metrics m_metrics;
	tvx_test::log_capture m_log;
};

const char *const c_connections = "secure_audit_streams:\n  connections: true\n";
const char *const c_files = "secure_audit_streams:\n  file_writes: true\n";

TEST_F(activity_audit, flush_is_due_within_the_slack)
{
	struct
	{
		// The interval is 10 s with a small slack: 9.95 s after the last flush counts as due, 9.85
		// s does not.
		uint64_t after_ns;
		bool due;
	} cases[] = {{9950000000ULL, true}, {9850000000ULL, false}};
	for(const auto &c : cases)
	{
		auto audit = make(c_connections);
		audit->init(nullptr, nullptr, nullptr);
		const uint64_t last = 1000 * S;
		// Sets the time of the last flush, from which both cases are measured.
		audit->flush(last);
		// The process is created inside the argument, so it exists by the time client_connection
		// asks for its reference.
		auto connection = client_connection(interactive_process(100)->m_pid);
		audit->emit_connection_async(tuple("10.0.0.1", "10.0.0.2"), connection,
		                             {last + 1, 0, 0});
		// Discards what the first flush reported, so that index 0 below belongs to the flush under
		// test.
		m_metrics = {};
		audit->flush(last + c.after_ns);
		ASSERT_EQ(1u, m_metrics.m_counters.size());
		if(c.due)
		{
			EXPECT_EQ(1, m_metrics.m_counters[0][1]);
			EXPECT_EQ(1u, m_handler.m_reports.size());
		}
		else
		{
			// A flush that is not due still reports, but with zeros. The real counts stay with the
			// batch and appear at the next due flush.
			EXPECT_EQ(ZEROS, m_metrics.m_counters[0]);
			EXPECT_EQ((std::pair<int, uint64_t>(0, 0)), m_metrics.m_internal.back());
			EXPECT_EQ(1, audit->get_batch().connections_size()) << "batch kept";
			audit->flush(last + 10 * S);
			EXPECT_EQ(1, m_metrics.m_counters.back()[1]) << "counters kept till due";
		}
		m_handler.m_reports.clear();
		// The inspector lives through both rounds, so pid 100 has to go before it is added again.
		m_inspector.remove_thread(100, true);
	}
}

TEST_F(activity_audit, due_empty_flush_reports_and_zeroes_the_counters)
{
	auto audit = make(c_connections);
	audit->init(nullptr, nullptr, nullptr);
	trovi_connection connection = client_connection(interactive_process(100)->m_pid);
	// Loaded after the audit was built, and still obeyed: the limit is not fixed at construction.
	// The first connection is recorded, the second is dropped and counted.
	load_settings(std::string(c_connections) + "  connections_limit: 1\n");
	audit->emit_connection_async(tuple("10.0.0.1", "10.0.0.2"), connection, {5, 0, 0});
	audit->emit_connection_async(tuple("10.0.0.1", "10.0.0.2"), connection, {6, 0, 0});
	// With the feature off, a due flush sends nothing, yet it empties the batch and reports the
	// counters collected until then.
	secure_audit_feature.set_enabled(false);
	audit->flush(1000 * S);
	EXPECT_TRUE(m_handler.m_reports.empty());
	EXPECT_EQ(0, audit->get_batch().connections_size()) << "cleared with the feature off";
	ASSERT_EQ(1u, m_metrics.m_counters.size());
	EXPECT_EQ(1, m_metrics.m_counters[0][1]);
	EXPECT_EQ(1, m_metrics.m_counters[0][5]) << "one dropped by the limit";
	secure_audit_feature.set_enabled(true);
	// Twenty seconds after the previous flush, so this one is due as well. It finds an empty batch
	// and counters already set back to zero.
	audit->flush(1020 * S);
	EXPECT_TRUE(m_log.contains("No secure audit messages generated"));
	EXPECT_EQ(ZEROS, m_metrics.m_counters.back());
	EXPECT_EQ((std::pair<int, uint64_t>(0, 0)), m_metrics.m_internal.back());
}

TEST_F(activity_audit, missing_counters_sink_is_skipped)
{
	load_settings("");
	// Built without make, so no metrics sink is set; the cloud pointer is null too.
	secure_audit audit(nullptr, &m_handler);
	EXPECT_NO_THROW(audit.flush(1000 * S));
	// One nanosecond later the flush is not due, so both the due and the early path run without a
	// sink.
	EXPECT_NO_THROW(audit.flush(1000 * S + 1));
	EXPECT_TRUE(m_handler.m_reports.empty());
}

TEST_F(activity_audit, agent_tags_cloud_and_host_labels)
{
	auto audit =
	    make("tags: \"a:1,b,c:2:3,velmor_secure.enabled:true\"\n"
	         "audit_labels:\n  exclude: [host.hostName]\n  include: [host.hostName]\n");
	secure::Audit::descriptor();
	google::protobuf::Map<std::string, std::string> labels;
	audit->set_audit_labels("", &labels);
	// A tag is split at its first colon, which gives c the value "2:3". A piece without a colon is
	// ignored, and the secure marker is never turned into a label.
	EXPECT_EQ("1", labels["agent.tag.a"]);
	EXPECT_EQ("2:3", labels["agent.tag.c"]);
	EXPECT_EQ(0u, labels.count("agent.tag.b"));
	EXPECT_EQ(0u, labels.count("agent.tag.velmor_secure.enabled"));
	EXPECT_EQ(0u, labels.count("host.hostName")) << "excluded wins over included";
	EXPECT_EQ("i-1", labels["aws.instanceId"]);
	EXPECT_EQ(0u, labels.count("aws.fargate.task.arn")) << "empty values are left out";

	// The tag limit counts tags in their written order, so a is kept and c is not. Without the
	// exclusion used above, the host name appears.
	auto one_tag = make("tags: \"a:1,c:2:3\"\naudit_labels:\n  max_agent_tags: 1\n");
	google::protobuf::Map<std::string, std::string> few;
	one_tag->set_audit_labels("", &few);
	EXPECT_EQ(1u, few.count("agent.tag.a"));
	EXPECT_EQ(0u, few.count("agent.tag.c"));
	EXPECT_EQ(trovi_gethostname(), few["host.hostName"]);
}

TEST_F(activity_audit, loopback_connections_are_dropped_uncounted)
{
	struct
	{
		const char *server;
		int recorded;
	} cases[] = {{"127.0.0.1", 0}, {"127.0.0.2", 1}};
	for(const auto &c : cases)
	{
		auto audit = make(c_connections);
		trovi_connection connection = client_connection(interactive_process(100)->m_pid);
		audit->emit_connection_async(tuple("10.0.0.1", c.server), connection, {5, 0, 0});
		EXPECT_EQ(c.recorded, audit->get_batch().connections_size()) << c.server;
		m_inspector.remove_thread(100, true);
	}
}

TEST_F(activity_audit, both_ends_local_give_one_server_side_record)
{
	auto audit = make(c_connections);
	interactive_process(100, "curl");
	interactive_process(200, "nginx", "web");
	// Both ends get a thread reference, so two records would be possible. One is written, from the
	// view of the server: its pid, name and container, with the client pid left at zero.
	trovi_connection connection = client_connection(100);
	connection.m_server_pid = 200;
	connection.m_server_tid = 200;
	connection.m_server_thread = ref(200);
	// The last member of the state change is an error code. The value 111 is copied to the record
	// and makes its status FAILED.
	audit->emit_connection_async(tuple("10.0.0.1", "10.0.0.2", 40000, 80), connection,
	                             {7, 0, 111});
	ASSERT_EQ(1, audit->get_batch().connections_size());
	const secure::Connection &record = audit->get_batch().connections(0);
	EXPECT_EQ(200u, record.server_pid());
	EXPECT_EQ(0u, record.client_pid());
	EXPECT_EQ("nginx", record.comm());
	EXPECT_EQ("web", record.container_id());
	EXPECT_EQ(0x0A000001u, record.client_ipv4());
	EXPECT_EQ(6u, record.l4_protocol());
	EXPECT_EQ(secure::CONNECTION_STATUS_FAILED, record.status());
	EXPECT_EQ(111u, record.error_code());
}

TEST_F(activity_audit, connection_command_line_is_cut_file_command_line_is_whole)
{
	auto audit =
	    make("secure_audit_streams:\n  connections: true\n  connections_cmdline: true\n"
	         "  file_writes: true\n  file_writes_cmdline: true\n");
	audit->init(nullptr, nullptr, nullptr);
	thread_analyzer_info *thread = interactive_process(100, "python");
	// "python -c " has 10 characters, plus 35 makes 45. That is longer than the 30 characters kept
	// for a connection, while the file record keeps the full line.
	thread->m_args = {"-c", std::string(35, 'x')};
	const std::string line = "python -c " + std::string(35, 'x');
	ASSERT_EQ(45u, line.size());
	trovi_connection connection = client_connection(100);
	audit->emit_connection_async(tuple("10.0.0.1", "10.0.0.2"), connection, {7, 0, 0});
	audit->emit_file_access_async(thread, 8, "/var/log/app.log", 0x2);
	ASSERT_EQ(1, audit->get_batch().connections_size());
	EXPECT_EQ(line.substr(0, 30), audit->get_batch().connections(0).cmdline());
	ASSERT_EQ(1, audit->get_batch().file_accesses_size());
	EXPECT_EQ(line, audit->get_batch().file_accesses(0).cmdline());
}

TEST_F(activity_audit, connections_of_processes_not_interactive_or_without_threads)
{
	auto audit = make(c_connections);
	// Added without the interactive flag, so its connection is refused and counted at position 8.
	add_thread(100, 100);
	trovi_connection connection = client_connection(100);
	audit->emit_connection_async(tuple("10.0.0.1", "10.0.0.2"), connection, {7, 0, 0});
	// Has a client pid but no thread reference. Nothing can be said about its process, so it is
	// passed over without being counted.
	trovi_connection orphan;
	orphan.m_client_pid = orphan.m_client_tid = 300;
	audit->emit_connection_async(tuple("10.0.0.1", "10.0.0.2"), orphan, {7, 0, 0});
	EXPECT_EQ(0, audit->get_batch().connections_size());
	audit->flush(1000 * S);
	EXPECT_EQ(1, m_metrics.m_counters.back()[8]) << "one not interactive, the orphan uncounted";
}

TEST_F(activity_audit, file_paths_and_permissions)
{
	auto audit = make(std::string(c_files) + "  file_writes_exclude: [\"/tmp/*\"]\n");
	// The first init has no listener. The second one must still register the file callback, or no
	// case below would be recorded.
	audit->init(nullptr, nullptr, nullptr);
	trovi_analyzer_fd_listener listener(nullptr, nullptr, nullptr);
	audit->init(nullptr, &listener, nullptr);
	thread_analyzer_info *thread = interactive_process(100);
	struct
	{
		const char *path;
		uint32_t flags;
		bool recorded;
		const char *directory;
		const char *name;
		const char *permissions;
	} cases[] = {
	    {"/dev/null", 0x2, false, "", "", ""},
	    {"/dev/tty", 0x2, false, "", "", ""},
	    {"/dev/null2", 0x2, true, "/dev/", "null2", "w"},
	    {"a.log", 0x2, false, "", "", ""},
	    {"/tmp/a/b", 0x2, false, "", "", ""},
	    {"/var/log/app.log", 0x3, true, "/var/log/", "app.log", "rw"},
	    {"/etc/passwd", 0x4, true, "/etc/", "passwd", ""},
	};
	for(const auto &c : cases)
	{
		const int before = audit->get_batch().file_accesses_size();
		// Goes through the registered callback rather than calling the audit directly, so the
		// registration is tested too.
		for(auto &callback : listener.m_on_file_open_write_callbacks)
		{
			callback(true, thread, 9, c.path, c.flags);
		}
		ASSERT_EQ(before + (c.recorded ? 1 : 0), audit->get_batch().file_accesses_size())
		    << c.path;
		if(c.recorded)
		{
			const secure::FileAccess &record = audit->get_batch().file_accesses(before);
			EXPECT_EQ(c.directory, record.directory());
			EXPECT_EQ(c.name, record.file_name());
			EXPECT_EQ(c.permissions, record.permissions());
			EXPECT_EQ(100u, record.pid());
		}
	}
}

TEST_F(activity_audit, second_init_registers_no_second_callback)
{
	auto audit = make("secure_audit_streams:\n  connections: true\n  file_writes: true\n");
	trovi_connection_manager manager(&m_inspector, false, {}, false);
	trovi_analyzer_fd_listener listener(nullptr, nullptr, nullptr);
	audit->init(&manager, &listener, nullptr);
	// Registering twice would record each connection and each file write twice.
	audit->init(&manager, &listener, nullptr);
	EXPECT_EQ(1u, manager.m_new_tcp_handlers.size());
	EXPECT_EQ(1u, listener.m_on_file_open_write_callbacks.size());

	interactive_process(100, "curl");
	const std::string comm = "curl";
	// Takes the whole path from the manager to the audit. The process was made interactive first,
	// as its connection would be refused otherwise.
	manager.add_connection(tuple("10.0.0.1", "10.0.0.2"), &comm, 100, 100, 3, true, 10, 0, 0);
	EXPECT_EQ(1, audit->get_batch().connections_size()) << "recorded once, through the manager";
}

TEST_F(activity_audit, callbacks_after_destruction_do_nothing)
{
	trovi_connection_manager manager(&m_inspector, false, {}, false);
	// Manager and listener are declared outside the block, so they outlive the audit and keep its
	// callbacks registered.
	trovi_analyzer_fd_listener listener(nullptr, nullptr, nullptr);
	{
		auto audit =
		    make("secure_audit_streams:\n  connections: true\n  file_writes: true\n");
		audit->init(&manager, &listener, nullptr);
	}
	// Interactive, so that a living audit would have recorded the calls below. They therefore get
	// as far as the callback and do not stop at an earlier check.
	thread_analyzer_info *thread = interactive_process(100, "curl");
	const std::string comm = "curl";
	// A call into the freed audit would be caught by the address sanitizer.
	EXPECT_NO_THROW(manager.add_connection(tuple("10.0.0.1", "10.0.0.2"), &comm, 100, 100, 3,
	                                       true, 10, 0, 0));
	EXPECT_NO_THROW(
	    listener.m_on_file_open_write_callbacks.front()(true, thread, 9, "/var/x", 2));
	// The handler stays in the list after the audit is gone, so the callback itself has to notice
	// that its target no longer exists.
	EXPECT_EQ(1u, manager.m_new_tcp_handlers.size());
}

// Builds n commands with falling timestamps. The first repeat_of_first of them share the line
// "tool 0": commands(31, false, 2) gives 30 distinct lines, with times from 31000 down to 1000.
// With same_exe the lines still differ but the executable is the same.
std::vector<trovi_executed_command> commands(int n, bool same_exe, int repeat_of_first = 0)
{
	std::vector<trovi_executed_command> out;
	for(int i = 0; i < n; ++i)
	{
		trovi_executed_command c;
		c.m_ts = static_cast<uint64_t>(n - i) * 1000; // reverse order: the sort matters
		c.m_exe = same_exe ? "/usr/bin/tool" : "/usr/bin/tool" + std::to_string(i);
		c.m_comm = "tool";
		c.m_cmdline = "tool " + std::to_string(i < repeat_of_first ? 0 : i);
		c.m_pid = static_cast<uint64_t>(1000 + i);
		c.m_cwd = "/";
		out.push_back(c);
	}
	return out;
}

TEST_F(activity_audit, commands_fold_by_command_line_then_by_executable)
{
	auto audit = make("secure_audit_streams:\n  executed_commands: true\n");
	std::unordered_map<std::string, std::vector<trovi_executed_command>> by_container;
	// Two of the 31 commands have equal lines and become one record with count 2, leaving 30
	// records. That is few enough to stay apart.
	by_container["a"] = commands(31, false, 2);
	audit->emit_commands_audit(&by_container);
	ASSERT_EQ(30, audit->get_batch().executed_commands_size());
	int counted_twice = 0;
	uint64_t previous = 0;
	for(const auto &record : audit->get_batch().executed_commands())
	{
		counted_twice += record.count() == 2 ? 1 : 0;
		EXPECT_LE(previous, record.timestamp()) << "ascending time";
		previous = record.timestamp();
	}
	EXPECT_EQ(1, counted_twice);

	audit->clear();
	by_container.clear();
	// Forty distinct lines are too many for one container, so they are folded again by executable.
	// One record remains, with the path in place of the command line and the count 40.
	by_container["b"] = commands(40, true);
	audit->emit_commands_audit(&by_container);
	ASSERT_EQ(1, audit->get_batch().executed_commands_size());
	EXPECT_EQ("/usr/bin/tool", audit->get_batch().executed_commands(0).cmdline());
	EXPECT_EQ(40u, audit->get_batch().executed_commands(0).count());
	EXPECT_EQ("b", audit->get_batch().executed_commands(0).container_id());
}

TEST_F(activity_audit, message_limit_drops_the_rest_of_a_batch)
{
	// A container limit of zero turns the folding by executable off, and the filter is disabled,
	// so the message limit is the sole reason for a drop here.
	auto audit = make("secure_audit_streams:\n  executed_commands: true\n"
	                  "  executed_commands_per_container_limit: 0\n"
	                  "secure_audit_filter:\n  enabled: false\n");
	auto first = commands(990, false);
	audit->emit_commands_audit_item(&first, "a");
	auto second = commands(20, false);
	for(auto &c : second)
	{
		c.m_cmdline += " second";
	}
	// The batch holds at most 1000 commands. After 990 there is room for 10 of these 20, and the
	// other 10 are counted as dropped.
	audit->emit_commands_audit_item(&second, "b");
	EXPECT_EQ(1000, audit->get_batch().executed_commands_size());
	auto third = commands(3, false);
	// A merged command is normally left out of the records. Once the batch is full it counts as
	// dropped like the other two, giving 10 + 3 = 13.
	third[0].m_flags = trovi_executed_command::CMD_MERGED;
	audit->emit_commands_audit_item(&third, "c");
	audit->flush(1000 * S);
	EXPECT_EQ(1000, m_metrics.m_counters.back()[0]);
	EXPECT_EQ(13, m_metrics.m_counters.back()[4]) << "10 over the limit, 3 of a full batch";
}

TEST_F(activity_audit, command_categories_and_marks)
{
	auto audit = make("secure_audit_streams:\n  executed_commands: true\n");
	auto list = commands(3, false);
	// A value outside the known categories falls back to NONE and is logged; the record is still
	// written.
	list[0].m_category = static_cast<tavrixproto::command_category>(7);
	// Merged commands produce no record, so three inputs give two.
	list[1].m_flags = trovi_executed_command::CMD_MERGED;
	// Reports the path of the executable instead of the command line. This command has the lowest
	// timestamp, 1000, so sorting puts it first.
	list[2].m_flags = trovi_executed_command::CMD_REPORT_EXE;
	list[2].m_category = tavrixproto::CAT_READINESS_PROBE;
	audit->emit_commands_audit_item(&list, "");
	ASSERT_EQ(2, audit->get_batch().executed_commands_size());
	EXPECT_EQ(1u, m_log.count("Unknown command category, using CAT_NONE"));
	const auto &exe = audit->get_batch().executed_commands(0); // the earliest
	EXPECT_EQ("/usr/bin/tool2", exe.cmdline());
	EXPECT_EQ(secure::COMMAND_CATEGORY_READINESS_PROBE, exe.category());
	EXPECT_EQ(secure::COMMAND_CATEGORY_NONE,
	          audit->get_batch().executed_commands(1).category());
}

// Fixture for Kubernetes events. Events go in through sink, which filters and appends them, and
// results are read from the batch or through counters. counters flushes, which empties the batch,
// so a test has to inspect its records before calling it.
class k8s_audit : public activity_audit
{
protected:
	void SetUp() override
	{
		activity_audit::SetUp();
		m_audit = make("secure_audit_streams:\n  k8s_audit: true\n");
		// Both pointers of a definition must match, so an event passes "a" when it concerns pods
		// and its verb is exec.
		m_filters["a"] = {{"/objectRef/resource", "pods"}, {"/verb", "exec"}};
	}

	void sink(const nlohmann::json &event, std::vector<std::string> active = {"a"})
	{
		m_audit->filter_and_append_k8s_audit(event, active, m_filters);
	}

	std::array<int, 11> counters()
	{
		// Calls are 20 s apart in audit time, so each flush is due and reports the real counts
		// instead of zeros.
		m_audit->flush(1000 * S + 20 * S * m_flushes++);
		return m_metrics.m_counters.back();
	}

	static nlohmann::json pod_event(const char *verb, const char *uri = "/api/v1/x")
	{
		return {
		    {"verb", verb},
		    {"requestURI", uri},
		    {"objectRef", {{"resource", "pods"}, {"namespace", "ns"}, {"name", "web-1"}}}};
	}

	std::unique_ptr<secure_audit> m_audit;
	secure_audit::k8s_filters m_filters;
	uint64_t m_flushes = 0;
};

TEST_F(k8s_audit, filters_match_every_pointer_of_an_active_definition)
{
	std::vector<std::string> active = {"a"};
	EXPECT_TRUE(m_audit->filter_k8s_audit(pod_event("exec"), active, m_filters));
	EXPECT_FALSE(m_audit->filter_k8s_audit(pod_event("get"), active, m_filters));
	// A pointer that leads nowhere in the event is a non-match, not an error.
	nlohmann::json no_verb = pod_event("exec");
	no_verb.erase("verb");
	EXPECT_FALSE(m_audit->filter_k8s_audit(no_verb, active, m_filters));
	// An active name without a definition in the map matches nothing.
	std::vector<std::string> undefined = {"none"};
	EXPECT_FALSE(m_audit->filter_k8s_audit(pod_event("exec"), undefined, m_filters));
	// Values are compared as strings: the number 1 in the event does not equal the filter value
	// "1".
	m_filters["n"] = {{"/n", "1"}};
	std::vector<std::string> number = {"n"};
	EXPECT_FALSE(m_audit->filter_k8s_audit({{"n", 1}}, number, m_filters));
}

TEST_F(k8s_audit, malformed_pointer_is_a_non_match_logged_once)
{
	// A JSON pointer that is not empty has to begin with a slash, and the JSON library throws on
	// this one. The error must not leave the filter, and a second event must not log it again.
	m_filters["bad"] = {{"no-slash", "x"}};
	sink(pod_event("exec"), {"bad"});
	sink(pod_event("exec"), {"bad"});
	EXPECT_EQ(0, m_audit->get_batch().k8s_audits_size());
	EXPECT_EQ(1u, m_log.count("invalid k8s audit filter pointer"));
}

TEST_F(k8s_audit, without_infrastructure_state_every_event_is_an_enrichment_error)
{
	sink(pod_event("exec"));
	sink(pod_event("get"));
	ASSERT_EQ(1, m_audit->get_batch().k8s_audits_size());
	// The exec event is recorded in spite of the failed enrichment. The get event is filtered out
	// before enrichment, so it adds no error.
	const auto c = counters();
	EXPECT_EQ(1, c[2]);
	EXPECT_EQ(1, c[10]);
}

TEST_F(k8s_audit, blob_is_sorted_compact_and_valid_utf8)
{
	m_filters["any"] = {{"/b", "x"}};
	// The library keeps object keys sorted, so b, a, c come out as a, b, c. The byte 0xff is not
	// valid UTF-8 and would make a strict dump throw; it is replaced by U+FFFD, the bytes EF BF
	// BD.
	sink({{"b", "x"}, {"a", {true, nullptr}}, {"c", std::string("\xff")}}, {"any"});
	ASSERT_EQ(1, m_audit->get_batch().k8s_audits_size());
	EXPECT_EQ("{\"a\":[true,null],\"b\":\"x\",\"c\":\"\xEF\xBF\xBD\"}",
	          m_audit->get_batch().k8s_audits(0).blob());
}

TEST_F(k8s_audit, limit_counts_drops)
{
	// The audit was already built in SetUp, so the limit has to be read when an event arrives. One
	// event is recorded and the second is counted at position 6.
	load_settings("secure_audit_streams:\n  k8s_audit: true\n  k8s_limit: 1\n");
	sink(pod_event("exec"));
	sink(pod_event("exec"));
	EXPECT_EQ(1, counters()[6]);
}

// Adds an infrastructure state with one pod and one container, linked to each other, so that
// events about pod web-1 in namespace ns can be enriched. The audit receives the state after it is
// filled.
class k8s_audit_enrichment : public k8s_audit
{
protected:
	void SetUp() override
	{
		k8s_audit::SetUp();
		infrastructure_state::parameters params;
		params.root_dir = m_root.path();
		params.k8s_cluster_name = "prod";
		m_state = std::make_shared<infrastructure_state>(std::move(params), &m_inspector,
		                                                 nullptr, nullptr, false);
		add({"k8s_pod", "uid-1"}, {{"kubernetes.pod.name", "web-1"},
		                           {"kubernetes.namespace.name", "ns"},
		                           {"host.hostName", "node-a"}});
		// The Kubernetes name "nginx" and the container name "nginx-box" differ on purpose: a
		// request names the first, and a lookup by the second would fail.
		add({"container", "cid-9"},
		    {{"container.label.io.kubernetes.container.name", "nginx"},
		     {"container.name", "nginx-box"}});
		link({"k8s_pod", "uid-1"}, {"container", "cid-9"});
		m_audit->set_infrastructure_state(m_state);
	}
	// m_audit belongs to the base class, so left alone it would be destroyed after m_state and
	// m_root. Resetting it first lets go of the state before the directory is removed.
	void TearDown() override
	{
		m_audit.reset();
		m_state.reset();
		k8s_audit::TearDown();
	}

	void add(const std::pair<std::string, std::string> &key,
	         const std::map<std::string, std::string> &tags)
	{
		auto group = m_state->store().add_or_get_write(key);
		for(const auto &tag : tags)
		{
			(*group->mutable_tags())[tag.first] = tag.second;
		}
	}
	// Writes both directions, the parent into the child and the child into the parent, so the link
	// can be followed from either end.
	void link(const std::pair<std::string, std::string> &parent,
	          const std::pair<std::string, std::string> &child)
	{
		auto *up = m_state->store().add_or_get_write(child)->add_parents();
		up->set_kind(parent.first);
		up->set_id(parent.second);
		auto *down = m_state->store().add_or_get_write(parent)->add_children();
		down->set_kind(child.first);
		down->set_id(child.second);
	}

	tvx_test::temp_dir m_root{"secure_audit_test"};
	std::shared_ptr<infrastructure_state> m_state;
};

TEST_F(k8s_audit_enrichment, container_of_the_request_uri_with_its_labels)
{
	// The container value ends at the "&", so "nginx" is looked up among the children of the pod.
	// The id and container.name come from the container, the host and pod name from the pod, and
	// the cluster name from the parameters.
	sink(pod_event("exec", "/api/v1/namespaces/ns/pods/web-1/exec?container=nginx&stdin=true"));
	ASSERT_EQ(1, m_audit->get_batch().k8s_audits_size());
	const secure::K8sAudit &audit = m_audit->get_batch().k8s_audits(0);
	EXPECT_EQ("cid-9", audit.container_id());
	EXPECT_EQ("node-a", audit.hostname());
	EXPECT_EQ("nginx-box", audit.audit_labels().at("container.name"));
	EXPECT_EQ("web-1", audit.audit_labels().at("kubernetes.pod.name"));
	EXPECT_EQ("prod", audit.audit_labels().at("kubernetes.cluster.name"));
	EXPECT_EQ(0, counters()[10]);
}

TEST_F(k8s_audit_enrichment, faults_of_the_event_are_enrichment_errors)
{
	// A request without a container parameter is in order and concerns the pod as a whole. The
	// other cases each cost one enrichment error, but the event is recorded in all of them.
	struct
	{
		const char *name;
		nlohmann::json event;
		int errors;
	} cases[] = {
	    {"no container parameter", pod_event("exec"), 0},
	    {"unknown container", pod_event("exec", "/x?container=redis"), 1},
	    {"unknown pod",
	     []
	     {
		     auto e = pod_event("exec");
		     e["objectRef"]["name"] = "web-2";
		     return e;
	     }(),
	     1},
	    {"name not a string",
	     []
	     {
		     auto e = pod_event("exec");
		     e["objectRef"]["name"] = 3;
		     return e;
	     }(),
	     1},
	    {"no request uri",
	     []
	     {
		     auto e = pod_event("exec");
		     e.erase("requestURI");
		     return e;
	     }(),
	     1},
	};
	for(const auto &c : cases)
	{
		sink(c.event);
		// Flushing after each event starts the next case with counters at zero and an empty batch.
		const auto got = counters();
		EXPECT_EQ(1, got[2]) << c.name;
		EXPECT_EQ(c.errors, got[10]) << c.name;
	}
}
} // namespace
