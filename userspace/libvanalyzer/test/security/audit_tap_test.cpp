// The audit tap and its companions: processes reported once, labels,
// environments under their limits, file accesses, the JSON copy, the
// connection aggregator and the user-name cache.
#include "connections/trovi_connection_manager.h"
#include "security/audit_tap.h"
#include "security/audit_tap_connection_aggregator.h"
#include "security/userdb.h"
#include "security_fixture.h"
#include "settings/env_hash_config.h"
#include "test_files.h"
#include "trovi_clock_scope.h"
#include "trovi_log_recorder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tap.pb.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace
{
using tvx_test::load_settings;

morv_ipv4_tuple tuple(uint16_t sport)
{
	morv_ipv4_tuple t{};
	inet_pton(AF_INET, "10.0.0.1", &t.sip);
	inet_pton(AF_INET, "10.0.0.2", &t.dip);
	t.sport = sport;
	t.dport = 80;
	t.l4proto = 2;
	return t;
}

// Fixture for the tap tests. The tap receives the address of m_config, so it must not outlive the
// fixture, and tests that need other limits change m_config before calling make. The clock is
// fixed, so timestamps and expiry depend only on explicit calls to m_clock.set.
class audit_tap_test : public tvx_test::security_test
{
protected:
	void SetUp() override
	{
		tvx_test::security_test::SetUp();
		// The fourth distinct environment of a batch is the first one to be held back; the flush
		// test below depends on this number.
		m_config.m_envs_per_flush = 3;
		m_config.m_send_audit_tap = true;
		m_config.m_track_environment = true;
	}

	// Loads the settings before building the tap, so that whatever the constructor reads comes
	// from yaml.
	std::unique_ptr<audit_tap> make(const std::string &yaml = "")
	{
		load_settings(yaml);
		return std::make_unique<audit_tap>(&m_config, "mac-1", false);
	}

	/** A client-side connection of pid with one recorded state change. */
	void connect(trovi_connection_manager &manager, uint16_t sport, int64_t pid)
	{
		trovi_connection &connection = manager.m_connections[tuple(sport)];
		connection.m_client_pid = connection.m_client_tid = pid;
		connection.m_client_thread = ref(pid);
		// The first member is a time in nanoseconds: 5000000 shows up as timestamp 5 in the
		// connection event.
		connection.m_state_history.push_back({5000000, 0, 0});
	}

	thread_analyzer_info *process(int64_t pid, std::vector<std::string> env = {})
	{
		thread_analyzer_info *thread = add_thread(pid, pid);
		thread->m_env = std::move(env);
		return thread;
	}

	env_hash_config m_config;
	// Counted in seconds, while batch timestamps are in milliseconds: 1700000001 here becomes
	// 1700000001000 there.
	trovi_clock_scope m_clock{1700000000};
	trovi_log_recorder m_trovi_log;
};

TEST_F(audit_tap_test, a_process_is_reported_once_until_it_exits)
{
	auto tap = make();
	trovi_connection_manager manager(&m_inspector, true, {}, false);
	process(100, {"A=1"});
	connect(manager, 1, 100);
	connect(manager, 2, 100);
	tap->emit_connections(&manager, nullptr, nullptr);
	ASSERT_NE(nullptr, tap->get_events());
	// Both connections belong to pid 100, so the process is described once while the connections
	// get an event apiece.
	EXPECT_EQ(1, tap->get_events()->newprocessevents_size());
	EXPECT_EQ(2, tap->get_events()->connectionevents_size());
	EXPECT_EQ(0x0A000001u, tap->get_events()->connectionevents(0).clientipv4());
	EXPECT_EQ(5u, tap->get_events()->connectionevents(0).timestamp()) << "milliseconds";
	tap->clear();
	tap->on_exit(100);
	// Pid 999 was never reported, so its exit adds no event and the count below stays at one.
	tap->on_exit(999);
	EXPECT_EQ(1, tap->get_events()->processexitevents_size());
	tap->clear();
	// The exit made the tap forget pid 100. Without that, a reused pid would never be described
	// again.
	connect(manager, 3, 100);
	tap->emit_connections(&manager, nullptr, nullptr);
	EXPECT_EQ(1, tap->get_events()->newprocessevents_size()) << "reported again after its exit";
}

TEST_F(audit_tap_test, ancestors_and_cut_arguments)
{
	// With a limit of two, the chain from process 4 carries 3 and 2, and process 1 is left out.
	auto tap = make("audit_tap:\n  max_parents_hierarchy: 2\n");
	add_thread(1, 1)->m_ptid = 0;
	add_thread(2, 2)->m_ptid = 1;
	add_thread(3, 3)->m_ptid = 2;
	thread_analyzer_info *child = add_thread(4, 4);
	child->m_ptid = 3;
	// Arguments are cut one by one at 100 characters: the first loses 50, the second sits exactly
	// on the limit and stays whole.
	child->m_args = {std::string(150, 'a'), std::string(100, 'b')};
	tap->emit_process(child, nullptr, nullptr);
	const tap::NewProcess &record = tap->get_events()->newprocessevents(0);
	EXPECT_EQ(std::string(100, 'a'), record.commandline(0));
	EXPECT_EQ(std::string(100, 'b'), record.commandline(1));
	ASSERT_TRUE(record.has_parent());
	EXPECT_EQ(3u, record.parent().pid());
	ASSERT_TRUE(record.parent().has_parent());
	EXPECT_EQ(2u, record.parent().parent().pid());
	EXPECT_FALSE(record.parent().parent().has_parent());
}

TEST_F(audit_tap_test, agent_tag_labels_skip_malformed_pieces_and_the_secure_marker)
{
	// b has no colon, c has two, and the secure marker is left out by name. None of these uses up
	// the limit of two, so a and d are taken and e is the first one beyond it.
	auto tap = make("tags: \"a:1,b,c:2:3,velmor_secure.enabled:true,d:4,e:5\"\n"
	                "audit_tap:\n  enable_labels: true\n  max_agent_tags: 2\n");
	tap->emit_process(process(100), nullptr, nullptr);
	const auto &labels = tap->get_events()->newprocessevents(0).event_labels();
	EXPECT_EQ("1", labels.at("agent.tag.a"));
	EXPECT_EQ("4", labels.at("agent.tag.d"));
	// The activity audit treats the same piece differently and keeps "2:3" as the value.
	EXPECT_EQ(0u, labels.count("agent.tag.c"));
	EXPECT_EQ(0u, labels.count("agent.tag.e"));
}

TEST_F(audit_tap_test, fourth_environment_waits_for_the_next_flush)
{
	auto tap = make();
	for(int64_t pid = 100; pid < 104; ++pid)
	{
		// The text differs for each pid, so no two of the four environments are equal and all of
		// them have to be sent.
		tap->emit_process(process(pid, {"N=" + std::to_string(pid)}), nullptr, nullptr);
	}
	EXPECT_EQ(3, tap->get_events()->environmentvariables_size());
	EXPECT_EQ(1u, m_trovi_log.count("Environment flush limit reached, throttling"));
	tap->clear();
	// The environment of pid 103 survives clear, which empties the batch but not the waiting list.
	// The log line then reads "0 still unsent (from 1)": one was waiting and it has gone out.
	tap->emit_pending_envs(&m_inspector);
	ASSERT_EQ(1, tap->get_events()->environmentvariables_size());
	EXPECT_EQ("N=103", tap->get_events()->environmentvariables(0).variables(0));
	EXPECT_EQ(1u, m_trovi_log.count("audit_tap: 0 environments still unsent (from 1)"));
}

TEST_F(audit_tap_test, environment_size_limit_and_redacted_dump)
{
	m_config.add_environment_blacklist("SECRET=.*");
	// "A=xxxx" entries of 7 bytes each, counted with one byte more.
	const std::vector<std::string> env = {"A=12345", "", "=x", "SECRET=hush", "B=67890"};
	// The two plain entries count 8 bytes each, 16 together. A limit of 16 therefore sends both
	// and 15 sends only the first. The empty entry, "=x" and the blacklisted one must not be
	// counted, or 16 would already be too small.
	struct
	{
		uint64_t limit;
		int sent;
	} cases[] = {{16, 2}, {15, 1}};
	for(const auto &c : cases)
	{
		m_config.m_max_env_size = c.limit;
		auto tap = make();
		m_trovi_log.clear();
		// The threads of the fixture outlive a round, so the pid is derived from the limit, giving
		// 116 and then 115.
		tap->emit_process(process(100 + static_cast<int64_t>(c.limit), env), nullptr,
		                  nullptr);
		ASSERT_EQ(1, tap->get_events()->environmentvariables_size());
		EXPECT_EQ(c.sent, tap->get_events()->environmentvariables(0).variables_size())
		    << c.limit;
		const bool cut = c.sent == 1;
		EXPECT_EQ(cut, (m_trovi_log.count(
		                    "too large, truncating to 16 bytes (limit is 15)") != 0));
		if(cut)
		{
			// The dump names the variables but hides their values. The blacklisted entry does not
			// appear even by name.
			EXPECT_TRUE((m_trovi_log.count(": A=<redacted>") != 0));
			EXPECT_TRUE((m_trovi_log.count(": B=<redacted>") != 0));
			EXPECT_FALSE((m_trovi_log.count("12345") != 0));
			EXPECT_FALSE((m_trovi_log.count("SECRET") != 0));
		}
	}
}

TEST_F(audit_tap_test, blacklisted_entries_stay_out_whatever_bytes_they_hold)
{
	m_config.add_environment_blacklist("SECRET=.*");
	// In common regular expression syntax "." does not match a line break, so requiring SECRET=.*
	// to match the full entry would let some of these through. The last string is built with its
	// length, 11, because the NUL would otherwise end it after "SECRET=a".
	const std::vector<std::string> secrets = {"SECRET=value\n", "SECRET=a\nb",
	                                          "SECRET=\r\n\x1b]0;x\a",
	                                          std::string("SECRET=a\0b\n", 11)};
	std::vector<std::string> env = {"A=1"};
	env.insert(env.end(), secrets.begin(), secrets.end());
	auto tap = make();
	tap->emit_process(process(100, env), nullptr, nullptr);
	ASSERT_EQ(1, tap->get_events()->environmentvariables_size());
	const auto &sent = tap->get_events()->environmentvariables(0).variables();
	EXPECT_EQ(std::vector<std::string>({"A=1"}),
	          std::vector<std::string>(sent.begin(), sent.end()));
}

TEST_F(audit_tap_test, expired_digests_leave_at_clear)
{
	// Five seconds in nanoseconds. The first clear runs at the starting time and keeps the digest;
	// the second runs ten seconds later and removes it. Expiry is checked in clear, so moving the
	// clock alone changes nothing here.
	m_config.m_env_hash_ttl = 5000000000ULL;
	auto tap = make();
	tap->emit_process(process(100, {"A=1"}), nullptr, nullptr);
	EXPECT_EQ(1u, tap->tracked_environments());
	tap->clear();
	EXPECT_EQ(1u, tap->tracked_environments()) << "still fresh";
	m_clock.set(1700000010);
	tap->clear();
	EXPECT_EQ(0u, tap->tracked_environments());
}

TEST_F(audit_tap_test, file_accesses_beyond_the_limit_are_skipped)
{
	auto tap = make("audit_tap:\n  max_files_tracked: 1\n");
	thread_analyzer_info *thread = process(100);
	for(int i = 0; i < 3; ++i)
	{
		tap->register_file_access(true, thread, 7, "/f" + std::to_string(i), 2);
	}
	// Without a thread there is no process to assign the access to. It is neither recorded nor
	// added to the skipped count.
	tap->register_file_access(true, nullptr, 7, "/no-thread", 2);
	// Accesses registered before the exit must still be in the batch afterwards.
	tap->on_exit(100);
	tap->emit_process(thread, nullptr, nullptr);
	const tap::AuditLog *batch = tap->get_events();
	ASSERT_NE(nullptr, batch);
	// With the setting at 1, two of the three accesses are recorded and the third is merely
	// counted.
	EXPECT_EQ(2, batch->filesaudit().fileaccess_size());
	EXPECT_EQ(1u, batch->filesaudit().skipped());
}

TEST_F(audit_tap_test, a_file_access_records_the_opened_path_and_its_opener)
{
	auto tap = make();
	thread_analyzer_info *thread = process(100);
	thread->m_container_id = "c1";
	tap->register_file_access(false, thread, 7, "/etc/hosts", 1);
	tap->register_file_access(true, thread, 9, "/var/log/app.log", 2);
	tap->emit_process(thread, nullptr, nullptr);
	const tap::AuditLog *batch = tap->get_events();
	ASSERT_NE(nullptr, batch);
	ASSERT_EQ(2, batch->filesaudit().fileaccess_size());
	// File timestamps pass through unscaled, 7 stays 7, unlike connection timestamps, which are
	// turned into milliseconds.
	const struct
	{
		const char *path;
		bool write;
		uint64_t ts;
	} expected[] = {{"/etc/hosts", false, 7}, {"/var/log/app.log", true, 9}};
	for(int i = 0; i < 2; ++i)
	{
		const tap::FileAccess &access = batch->filesaudit().fileaccess(i);
		EXPECT_EQ(expected[i].path, access.path()) << i;
		EXPECT_EQ(expected[i].write, access.write()) << i;
		EXPECT_EQ(expected[i].ts, access.timestamp()) << i;
		EXPECT_EQ(100u, access.pid()) << i;
		EXPECT_EQ("c1", access.containerid()) << i;
	}
}

TEST_F(audit_tap_test, batch_with_only_a_connection_audit_is_not_sent)
{
	auto tap = make();
	trovi_connection_manager manager(&m_inspector, true, {}, false);
	// The manager holds no connections, so neither process nor connection events arise, and
	// get_events answers null instead of an almost empty batch.
	tap->emit_connections(&manager, nullptr, nullptr);
	EXPECT_EQ(nullptr, tap->get_events());
	EXPECT_TRUE((m_trovi_log.count("No audit tap messages generated") != 0));
}

TEST_F(audit_tap_test, json_copy_is_owner_only_and_refuses_a_planted_link)
{
	tvx_test::temp_dir root("audit_tap_json");
	const std::string dir = root.path() + "/taps";
	// Loading the setting is what creates the directory, so it can be inspected before anything
	// has been emitted.
	auto tap = make("audit_tap:\n  metricsfile: " + dir + "\n");
	struct stat st
	{
	};
	ASSERT_EQ(0, stat(dir.c_str(), &st)) << "made by the setting's hook";
	EXPECT_EQ(0700u, st.st_mode & 0777);
	tap->emit_process(process(100), nullptr, nullptr);
	// get_events also writes the JSON copy, named after the batch timestamp, so the file may be
	// looked for only after this call.
	const tap::AuditLog *batch = tap->get_events();
	const std::string name = "tap_" + std::to_string(batch->timestamp()) + ".json";
	ASSERT_EQ(0, stat((dir + "/" + name).c_str(), &st));
	EXPECT_EQ(0600u, st.st_mode & 0777);
	char target[256] = {};
	// readlink does not terminate its result. The zeroed buffer and the byte held back do that.
	// The link holds a bare file name, not a full path.
	ASSERT_GT(readlink((dir + "/tap_latest.json").c_str(), target, sizeof(target) - 1), 0);
	EXPECT_EQ(name, target);
	std::ifstream in(dir + "/" + name);
	std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	EXPECT_NE(std::string::npos, json.find("\"hostMac\":\"mac-1\""));

	tap->clear();
	tap->emit_process(process(101), nullptr, nullptr);
	// Moves the clock to the second whose file name is planted below: 1700000001 gives
	// tap_1700000001000.json. The link has to be in place before get_events writes.
	m_clock.set(1700000001);
	const std::string planted = dir + "/tap_1700000001000.json";
	const std::string victim = root.path() + "/victim";
	std::ofstream(victim) << "keep";
	ASSERT_EQ(0, symlink(victim.c_str(), planted.c_str()));
	EXPECT_NE(nullptr, tap->get_events()) << "the batch is still sent";
	// Had the write followed the link, "keep" would have been replaced by the JSON text.
	std::ifstream kept(victim);
	std::string content;
	kept >> content;
	EXPECT_EQ("keep", content);
}

TEST(audit_tap_aggregator, first_call_starts_the_schedule_then_sums_per_interval)
{
	// The aggregator reads this variable through the lambda, so adding to it moves the
	// aggregator's time.
	uint64_t now = 1000;
	audit_tap_connection_aggregator aggregator([&] { return now; });
	tap::ConnectionAudit audit;
	trovi_connection connection;
	connection.m_server_pid = connection.m_server_tid = 9;
	connection.m_metrics.m_server.m_count_in = 2;
	connection.m_metrics.m_server.m_bytes_out = 100;
	connection.m_metrics.m_error_count = 1;
	aggregator.update_connection_info(tuple(5), connection);
	// The first call only sets the start of the interval. It must not discard the update made
	// before it, which is part of the sums below.
	EXPECT_FALSE(aggregator.emit_on_schedule(audit));
	EXPECT_EQ(0, audit.connections_size());
	for(int flush = 0; flush < 3; ++flush)
	{
		aggregator.update_connection_info(tuple(5), connection);
	}
	now += 60ULL * 1000000000ULL;
	ASSERT_TRUE(aggregator.emit_on_schedule(audit));
	// Four updates of one tuple are a single connection. It counts as incoming because the local
	// process is the server.
	EXPECT_EQ(1u, audit.connectioncountin());
	EXPECT_EQ(0u, audit.connectioncountout());
	ASSERT_EQ(1, audit.connections_size());
	const tap::Connection &sum = audit.connections(0);
	// The sums come from four identical updates: 4 * 2 requests, 4 * 100 bytes and 4 * 1 errors.
	EXPECT_EQ(8u, sum.requestcounts().in()) << "four updates, the first before the schedule";
	EXPECT_EQ(400u, sum.bytecounts().total());
	EXPECT_EQ(4u, sum.errorcount());
	EXPECT_EQ(0x0A000001u, sum.clientipv4());
	EXPECT_EQ(9u, sum.serverpid());
	EXPECT_FALSE(aggregator.emit_on_schedule(audit)) << "a new interval starts";
}

TEST(audit_tap_aggregator, interval_has_a_floor_of_sixty_seconds)
{
	// The configured 10 s are raised to 60 s, which is 60000000000 ns.
	load_settings("audit_tap:\n  network_audit_interval_s: 10\n");
	EXPECT_EQ(60000000000ULL, audit_tap_connection_aggregator::get_emit_interval_ns());
	// The settings are global and this test has no fixture to restore them.
	load_settings("");
}

TEST(audit_tap_userdb, names_from_the_user_database_misses_cached)
{
	userdb users;
	EXPECT_EQ("root", users.lookup(0));
	// Kept as a reference on purpose: equal addresses on the second lookup show that the made-up
	// name was stored and not built again.
	const std::string &missing = users.lookup(987654321);
	EXPECT_EQ("uid987654321", missing);
	EXPECT_EQ(&missing, &users.lookup(987654321));
}
} // namespace
