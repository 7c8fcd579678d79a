/*
 * Runs the docker client against a scripted HTTP peer and checks which user events, memory dumps,
 * log lines and container changes come out. The peer listens on a Unix socket below a temporary
 * host root, so the root has to be set and the peer started before a client is constructed,
 * because construction already connects. Events get in by two ways: as streamed lines that
 * collect_data() reads, or as parsed JSON given straight to handle_event(). They come out through
 * callbacks registered for the whole process, which the fixture sets before each test and takes
 * back after it. Collecting goes in steps, with a limit on events passed on and a backlog for the
 * rest.
 */
#include "docker_events/container_change_listener.h"
#include "docker_events/docker.h"
#include "docker_events/infrastructure_scope_source.h"
#include "docker_events/memdump_logger.h"
#include "morv_platform_scope.h"
#include "scripted_http_peer.h"
#include "test_files.h"
#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"

#include <json/json.h>
#include <poll.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using tvx_test::http_chunk;
using tvx_test::peer_step;
using tvx_test::scripted_http_peer;

namespace
{
// Holds plain copies of an event's fields, so that a test can look at them long after the callback
// returned.
struct seen_event
{
	uint64_t time;
	std::string name, description, scope, source_tag;
	uint32_t severity;
};

seen_event copy_of(const trovi_user_event &event)
{
	// An event without a source tag is recorded with an empty one, so a test cannot tell a missing
	// tag from an empty tag.
	const auto tag = event.tags().find("source");
	return {event.epoch_time(),
	        event.name(),
	        event.description(),
	        event.scope(),
	        tag == event.tags().end() ? "" : tag->second,
	        event.severity()};
}

struct recording_events : user_event_logger::callback
{
	std::vector<seen_event> events;
	// The severity argument is left out of the record; what tests compare is the severity the
	// event itself carries.
	void log(const trovi_user_event &event, user_event_logger::severity) override
	{
		events.push_back(copy_of(event));
	}
};

struct recording_dumps : memdump_logger::callback
{
	// Both vectors grow by one entry per call, so equal indexes belong together until a test
	// clears just one of them, as events_by_kind does.
	std::vector<seen_event> events;
	std::vector<std::string> sources;
	void log(const std::string &source, const trovi_user_event &event) override
	{
		sources.push_back(source);
		events.push_back(copy_of(event));
	}
};

struct fake_infrastructure : infrastructure_scope_source
{
	// Mutable because the lookup that fills it is const.
	mutable std::vector<std::string> asked;
	int get_scope_names(const std::pair<std::string, std::string> &kind_and_id,
	                    event_scope *scope) const override
	{
		// The question is kept as "kind/id", for example "container/0123456789ab", and the answer
		// is the same pod name whatever was asked.
		asked.push_back(kind_and_id.first + "/" + kind_and_id.second);
		scope->add("kubernetes.pod.name", "web-1");
		return 1;
	}
	std::string get_k8s_cluster_name() override { return "prod"; }
};

Json::Value parsed(const std::string &text)
{
	Json::Value value;
	Json::Reader().parse(text, value);
	return value;
}

// 32 characters, so that tests can cut it down (11 and 12 characters) or double it (64). Its first
// twelve, 0123456789ab, are what the expected scopes and container changes show.
const std::string LONG_ID = "0123456789abcdef0123456789abcdef";

// Members are destroyed in reverse order of declaration: the peer goes before the temporary
// directory that holds its socket file, so m_root has to stay the first member.
class docker_test : public testing::Test
{
protected:
	void SetUp() override
	{
		// The logger is shared by the whole process, so its level is kept here for TearDown. Trace
		// level lets m_log see the detailed lines that some tests count.
		m_saved = g_logger.get_severity();
		g_logger.set_severity(trovi_logger::SEV_TRACE);
		m_root = std::make_unique<tvx_test::temp_dir>("docker_root");
		// mkdir creates one level per call, so the parent has to come first.
		mkdir((m_root->path() + "/var").c_str(), 0755);
		mkdir((m_root->path() + "/var/run").c_str(), 0755);
		// Clients derive the socket path from the host root. Without this they would look for the
		// engine of the machine that runs the test.
		m_platform.set_host_root(m_root->path());
		m_events = std::make_shared<recording_events>();
		m_dumps = std::make_shared<recording_dumps>();
		user_event_logger::register_callback(m_events);
		memdump_logger::register_callback(m_dumps);
	}
	void TearDown() override
	{
		// The callbacks are process-wide too: left registered, they would go on recording events
		// of later tests, and the memdump_logger test expects to find none.
		user_event_logger::register_callback(nullptr);
		memdump_logger::register_callback(nullptr);
		g_logger.set_severity(m_saved);
	}

	// A Docker engine stand-in streaming lines, kept open unless closed.
	void serve(const std::vector<std::string> &lines, bool close = false)
	{
		std::string body;
		for(const auto &line : lines)
		{
			// Each line becomes a chunk of its own, ended by the newline that separates one JSON
			// event from the next.
			body += http_chunk(line + "\n");
		}
		std::vector<peer_step> script = {peer_step::write(
		    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: "
		    "chunked\r\n\r\n" +
		    body)};
		if(close)
		{
			// The zero-length chunk ends the body properly before the connection closes. Without
			// close neither is sent, and the client sees a stream that has merely gone quiet.
			script.push_back(peer_step::write("0\r\n\r\n"));
			script.push_back(peer_step::close());
		}
		// This is the path docker::get_socket_file() yields for the root set in SetUp.
		m_peer = std::make_unique<scripted_http_peer>(
		    m_root->path() + "/var/run/docker.sock", script);
	}

	// Builds a filter for a single kind of event; a test that needs two kinds adds them to a
	// filter itself.
	static std::shared_ptr<user_event_filter_t> filter_of(const std::string &kind,
	                                                      user_event_meta_t::type_set types)
	{
		auto filter = std::make_shared<user_event_filter_t>();
		filter->add(user_event_meta_t(kind, types));
		return filter;
	}

	// Collects until done() or the client throws; the text of what it threw.
	// The time limit only ends a wait for what never comes.
	std::string collect_until(docker &client, const std::function<bool()> &done,
	                          std::chrono::seconds limit = std::chrono::seconds(10))
	{
		// A steady clock keeps the limit right even when the system time is changed during the
		// test.
		const auto end = std::chrono::steady_clock::now() + limit;
		// done() is asked before each step, so a condition that already holds collects nothing,
		// and no further step runs once it is met.
		while(!done() && std::chrono::steady_clock::now() < end)
		{
			try
			{
				client.collect_data();
			}
			catch(const trovi_exception &e)
			{
				return e.what();
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		// Empty both when done() held and when the time ran out. Callers therefore check the
		// awaited result again afterwards.
		return "";
	}

	std::unique_ptr<tvx_test::temp_dir> m_root;
	morv_platform_scope m_platform;
	std::unique_ptr<scripted_http_peer> m_peer;
	std::shared_ptr<recording_events> m_events;
	std::shared_ptr<recording_dumps> m_dumps;
	trovi_log_recorder m_log;
	trovi_logger::severity m_saved = trovi_logger::SEV_INFO;
};
} // namespace

TEST_F(docker_test, stream_of_the_local_engine_becomes_user_events)
{
	// The exec action carries its command after a colon. The expected description and the filter
	// use just the part before it, "exec_start".
	serve({R"({"Type":"container","Action":"exec_start: /bin/sh -c ls","id":")" + LONG_ID +
	           R"(","time":1700000000,"Actor":{"Attributes":{"image":"nginx","name":"web"}}})",
	       R"({"Type":"network","Action":"connect","id":"n1","time":1700000001})"});
	auto filter = std::make_shared<user_event_filter_t>();
	filter->add(user_event_meta_t("container", {"exec_start"}));
	filter->add(user_event_meta_t("network", {"connect"}));
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false, filter);
	EXPECT_EQ(collect_until(client, [&] { return m_events->events.size() >= 2; }), "");
	// rfind with position 0 can match at the start of the text alone, so this tests a prefix
	// without searching the whole request.
	EXPECT_EQ(m_peer->request().rfind("GET /v1.24/events HTTP/1.0\r\n", 0), 0u);
	ASSERT_EQ(m_events->events.size(), 2u);

	const seen_event &exec = m_events->events[0];
	EXPECT_EQ(exec.name, "Container Exec Started");
	EXPECT_EQ(exec.description,
	          "Event: exec_start; Image: nginx; ID: " + LONG_ID + "; name: web");
	// The scope shows the first twelve characters of the id, while the description above keeps all
	// 32.
	EXPECT_EQ(exec.scope, "container.id='0123456789ab'");
	EXPECT_EQ(exec.source_tag, "docker");
	EXPECT_EQ(exec.severity, 5u);
	EXPECT_EQ(exec.time, 1700000000u);
	EXPECT_EQ(m_events->events[1].name, "Network Connected");
	// Both events pass the filter, so the dump and the user events receive the same two.
	EXPECT_EQ(m_dumps->events.size(), 2u);
	EXPECT_EQ(m_dumps->sources, (std::vector<std::string>{"docker", "docker"}));
	EXPECT_EQ(client.get_event_count(), 2u);
	EXPECT_TRUE(docker::ever_connected());
}

TEST_F(docker_test, end_of_the_stream_makes_the_owner_rebuild)
{
	serve({R"({"Type":"container","Action":"start","id":")" + LONG_ID + R"("})"}, true);
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
	              filter_of("container", {"start"}));
	// The condition never holds, so the wait ends through the exception of the closed stream, or
	// at the time limit with an empty text that fails the next check.
	const std::string error = collect_until(client, [] { return false; });
	EXPECT_EQ(error, "Docker event stream closed.");
	// The event sent ahead of the close is still delivered before the client reports the end.
	EXPECT_EQ(m_events->events.size(), 1u);
}

TEST_F(docker_test, events_by_kind)
{
	// A peer without lines is still needed, as the constructor throws when nothing listens. The
	// events of this test go directly to handle_event().
	serve({});
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
	              filter_of(user_event_meta_t::PERMIT_ALL, {user_event_meta_t::PERMIT_ALL}));
	struct row
	{
		const char *name;
		std::string event;
		// Tells whether the user event logger gets the event as well. The dump is expected to
		// receive one for every row, and the loop reads its results from there.
		bool to_logger;
		std::string title, description, scope;
		uint32_t severity;
	};
	// The id rows walk along the edge of the short length: 11 characters give no container scope,
	// 12 give the id as it is, and 64 are cut to the first 12. Image ids go into the scope whole,
	// digest or name. Without a type the title falls back to "Docker" and the action, as in
	// "Docker Kill".
	const std::vector<row> rows = {
	    {"health status has no severity",
	     R"({"Type":"container","Action":"health_status: healthy","id":")" + LONG_ID + R"("})",
	     // Not a container status of the table: no container key either.
	     false, "Container health_status", "Event: health_status", "", 5},
	    {"image by digest",
	     R"({"Type":"image","Action":"pull","id":"sha256:abcdef","Actor":{"Attributes":{"image":"x"}}})",
	     true, "Image Pulled", "Event: pull; Image: x", "container.image='sha256:abcdef'", 5},
	    {"image by name", R"({"Type":"image","Action":"tag","id":"busybox:latest"})", true,
	     "Image Tagged", "Event: tag", "container.image='busybox:latest'", 5},
	    {"short container id", R"({"Type":"container","Action":"die","id":"abc"})", true,
	     "Container Died", "Event: die", "", 3},
	    {"container id of 11 characters",
	     R"({"Type":"container","Action":"die","id":")" + LONG_ID.substr(0, 11) + R"("})", true,
	     "Container Died", "Event: die", "", 3},
	    {"container id of 12 characters",
	     R"({"Type":"container","Action":"die","id":")" + LONG_ID.substr(0, 12) + R"("})", true,
	     "Container Died", "Event: die", "container.id='0123456789ab'", 3},
	    {"container id of 64 characters",
	     R"({"Type":"container","Action":"die","id":")" + LONG_ID + LONG_ID + R"("})", true,
	     "Container Died", "Event: die", "container.id='0123456789ab'", 3},
	    {"old engine without a type", R"({"status":"kill","id":")" + LONG_ID + R"("})", true,
	     "Docker Kill", "Event: kill", "container.id='0123456789ab'", 3},
	    {"pod sandbox",
	     R"({"Type":"container","Action":"start","id":")" + LONG_ID +
	         R"(","Actor":{"Attributes":{"io.kubernetes.docker.type":"podsandbox"}}})",
	     false, "Container Started", "Event: start", "container.id='0123456789ab'", 5},
	    {"exit code and signal",
	     R"({"Type":"container","Action":"kill","id":")" + LONG_ID +
	         R"(","Actor":{"Attributes":{"exitCode":137,"signal":"9"}}})",
	     true, "Container Killed", "Event: kill; ID: " + LONG_ID + "; exitCode: 137; signal: 9",
	     "container.id='0123456789ab'", 3},
	};
	for(const auto &r : rows)
	{
		// Each row starts from empty records, so the counts below speak for one event and index 0
		// is the event of this row.
		m_events->events.clear();
		m_dumps->events.clear();
		m_log.clear();
		client.handle_event(parsed(r.event));
		ASSERT_EQ(m_dumps->events.size(), 1u) << r.name;
		const seen_event &e = m_dumps->events[0];
		EXPECT_EQ(e.name, r.title) << r.name;
		// Compares just as many characters as the row gives, so a row may leave out the end of a
		// description: "Event: die" also accepts text that follows it.
		EXPECT_EQ(e.description.substr(0, r.description.size()), r.description) << r.name;
		EXPECT_EQ(e.scope, r.scope) << r.name;
		EXPECT_EQ(e.severity, r.severity) << r.name;
		EXPECT_EQ(m_events->events.size(), r.to_logger ? 1u : 0u) << r.name;
	}
	// The log was cleared at the start of the last row, so this zero covers that row. Handling the
	// first row again then adds exactly one line for its unsupported status.
	EXPECT_EQ(m_log.count("Docker EVENT: status not supported: "), 0u);
	client.handle_event(parsed(rows[0].event));
	EXPECT_EQ(m_log.count("Docker EVENT: status not supported: Event: health_status"), 1u);
}

// Events carry every label of their container, a pod manifest among them: a
// log line shows what identifies the event, never the labels.
TEST_F(docker_test, log_lines_identify_the_event_without_its_labels)
{
	serve({});
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
	              filter_of(user_event_meta_t::PERMIT_ALL, {user_event_meta_t::PERMIT_ALL}));
	// Left open on purpose: each event below closes it with three braces, for the attributes, the
	// actor and the event. That lets the last one append a further label first. The manifest label
	// is JSON inside a JSON string, hence its escaped quotes.
	const std::string attributes =
	    R"("Actor":{"Attributes":{"name":"web","image":"busybox:1.0",)"
	    R"("annotation.kubectl.kubernetes.io/last-applied-configuration":)"
	    R"("{\"env\":[{\"value\":\"manifest-secret\"}]}","team":"manifest-secret")";
	// Three outcomes that are logged: a supported exec_die, a status outside the table, and a pod
	// sandbox that is kept from the user events.
	const std::vector<std::string> events = {
	    R"({"Type":"container","Action":"exec_die","id":")" + LONG_ID + R"(",)" + attributes +
	        "}}}",
	    R"({"Type":"container","Action":"health_status: healthy","id":")" + LONG_ID + R"(",)" +
	        attributes + "}}}",
	    R"({"Type":"container","Action":"start","id":")" + LONG_ID + R"(",)" + attributes +
	        R"(,"io.kubernetes.docker.type":"podsandbox"}}})",
	};
	for(const std::string &event : events)
	{
		m_log.clear();
		client.handle_event(parsed(event));
		size_t identified = 0;
		for(const auto &line : m_log.lines())
		{
			EXPECT_EQ(line.first.find("manifest-secret"), std::string::npos)
			    << line.first;
			// Id, name and image have to stand in the same line to count; spread over several
			// lines they would not identify the event.
			identified +=
			    line.first.find(R"("id":")" + LONG_ID) != std::string::npos &&
			            line.first.find(R"("name":"web")") != std::string::npos &&
			            line.first.find(R"("image":"busybox:1.0")") != std::string::npos
			        ? 1
			        : 0;
		}
		EXPECT_GE(identified, 1u) << event;
	}
}

TEST_F(docker_test, control_bytes_of_an_event_cannot_forge_log_lines)
{
	serve({});
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
	              filter_of(user_event_meta_t::PERMIT_ALL, {user_event_meta_t::PERMIT_ALL}));
	// The client's own request lines go first.
	m_log.clear();
	// In the raw strings these are JSON escapes, which the parser turns into real control bytes.
	// They sit in the type, the action, the id and the name, so each of these fields has to be
	// escaped on its way to the log.
	client.handle_event(parsed(R"({"Type":"cont\u001bainer","Action":"start\r\nforged: line",)"
	                           R"("id":"abc\n","Actor":{"Attributes":{"name":"w\reb"}}})"));
	// Without any line the loop below would pass while checking nothing.
	ASSERT_FALSE(m_log.lines().empty());
	for(const auto &line : m_log.lines())
	{
		for(const char c : line.first)
		{
			EXPECT_FALSE(c == '\r' || c == '\x1b') << line.first;
		}
		// A newline is looked for just in front of the forged text, the place where it would start
		// a line of its own.
		EXPECT_EQ(line.first.find("\nforged"), std::string::npos) << line.first;
	}
}

TEST_F(docker_test, description_without_id_part_for_an_image_digest)
{
	serve({});
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
	              filter_of("image", {"pull"}));
	// The event has attributes, which for a container id of full length bring an "; ID: " part
	// into the description. A digest must not.
	client.handle_event(parsed(
	    R"({"Type":"image","Action":"pull","id":"sha256:0011","Actor":{"Attributes":{"image":"a"}}})"));
	ASSERT_EQ(m_events->events.size(), 1u);
	EXPECT_EQ(m_events->events[0].description.find("; ID: "), std::string::npos);
}

TEST_F(docker_test, filter_decides_and_no_filter_drops_everything)
{
	serve({R"({"Type":"container","Action":"start","id":")" + LONG_ID + R"("})"});
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false, nullptr);
	// finished() speaks of the peer's script, not of what the client has read. The extra steps
	// that follow give the client time to take in the event, so that the empty records mean
	// something.
	collect_until(client, [&] { return m_peer->finished(); });
	for(int i = 0; i < 20; i++)
	{
		client.collect_data();
	}
	EXPECT_TRUE(m_dumps->events.empty());
	EXPECT_TRUE(m_events->events.empty());

	// Not in the filter: only the dump receives it.
	client.set_event_filter(filter_of("container", {"stop"}));
	client.handle_event(
	    parsed(R"({"Type":"container","Action":"start","id":")" + LONG_ID + R"("})"));
	EXPECT_EQ(m_dumps->events.size(), 1u);
	EXPECT_TRUE(m_events->events.empty());
	// The event count follows what is passed on to the user events: one that was merely dumped
	// leaves it at 0.
	EXPECT_EQ(client.get_event_count(), 0u);
}

// A burst over the limit is passed on over several steps, none dropped.
TEST_F(docker_test, event_limit_leaves_the_rest_for_the_next_step)
{
	// Three more than the 100 events passed on before the count is reset. The names c0 to c102
	// make the order visible at the end.
	std::vector<std::string> lines;
	for(int i = 0; i < 103; i++)
	{
		lines.push_back(R"({"Type":"container","Action":"start","id":")" + LONG_ID +
		                R"(","Actor":{"Attributes":{"name":"c)" + std::to_string(i) +
		                R"("}}})");
	}
	serve(lines, true);
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
	              filter_of("container", {"start"}));
	client.set_machine_id("m1");
	EXPECT_EQ(collect_until(client, [&] { return m_events->events.size() >= 100; }), "");
	for(int i = 0; i < 5; i++)
	{
		// Further steps pass nothing on until the count is reset. They do not throw either,
		// although the peer has closed, because the backlog still holds 103 - 100 = 3 events.
		client.collect_data();
	}
	ASSERT_EQ(m_events->events.size(), 100u);
	EXPECT_EQ(client.backlog_size(), 3u);

	// Stands for the owner's periodic reset, which opens room for the next events up to the limit.
	client.reset_event_count();
	// The stream has ended: the backlog goes first, then the owner rebuilds.
	EXPECT_NO_THROW(client.collect_data());
	EXPECT_THROW(client.collect_data(), trovi_exception);
	// Exactly the 103 events sent: a backlog that did not overflow adds no event of its own.
	ASSERT_EQ(m_events->events.size(), 103u);
	for(size_t i = 0; i < m_events->events.size(); i++)
	{
		EXPECT_EQ(m_events->events[i].description,
		          "Event: start; ID: " + LONG_ID + "; name: c" + std::to_string(i));
	}
	EXPECT_EQ(client.dropped_count(), 0u);
}

// Past the backlog's bound events are dropped, counted and told once.
TEST_F(docker_test, full_backlog_drops_and_counts_with_one_overflow_event)
{
	// At the fixture's trace level the recorder would gather lines for the whole burst. TearDown
	// restores the level saved in SetUp.
	g_logger.set_severity(trovi_logger::SEV_INFO);
	const std::string event =
	    R"({"Type":"container","Action":"start","id":")" + LONG_ID + R"("})";
	// The first step passes on a limit's worth (one read takes far more events
	// than that), the backlog takes the rest.
	serve(std::vector<std::string>(docker::EVENT_LIMIT + docker::BACKLOG_LIMIT + 3, event),
	      true);
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
	              filter_of("container", {"start"}));
	client.set_machine_id("m1");
	// Read to the end of the stream however many steps that takes: the
	// engine's close drops the connection from the collector, after every
	// event before it.
	const auto stream_read = [&]
	{
		try
		{
			// Throws once the collector has lost its connection. It takes no step itself, so
			// asking between steps does not change what is collected.
			client.check_collector_status();
			return false;
		}
		catch(const trovi_exception &)
		{
			return true;
		}
	};
	// The empty result shows that collect_data() did not throw: the full backlog holds back the
	// report of the closed stream. As a timeout returns the same, the next line asks for the end
	// again.
	EXPECT_EQ(collect_until(client, stream_read, std::chrono::seconds(300)), "");
	ASSERT_TRUE(stream_read());
	// The count is not reset while reading, so one limit's worth is passed on, the backlog fills
	// once, and the 3 events beyond both are dropped.
	EXPECT_EQ(client.dropped_count(), 3u);
	size_t overflows = 0;
	for(const seen_event &e : m_events->events)
	{
		// The overflow event reaches the same callback as the stream's events, even though the
		// limit is used up. It describes the host, not a container, and has a source tag other
		// than "docker".
		if(e.name == "Docker Event Limit Exceeded")
		{
			overflows++;
			EXPECT_EQ(e.scope, "host.mac='m1'");
			EXPECT_EQ(e.source_tag, "velmor-agent");
		}
	}
	EXPECT_EQ(overflows, 1u);
	// Each round may pass on another limit's worth. The bound on the steps keeps a backlog that
	// does not shrink from hanging the test.
	for(int step = 0; step < 200 && client.backlog_size() > 0; step++)
	{
		client.reset_event_count();
		client.collect_data();
	}
	// Without the overflow event, what was passed on is everything sent except the 3 dropped
	// events.
	EXPECT_EQ(m_events->events.size() - overflows, docker::EVENT_LIMIT + docker::BACKLOG_LIMIT);
}

// The client's clock and waits run a hundred times slower, so that a loaded
// machine cannot end a step by its time budget or a scheduling gap: a step
// ends only where the stream goes quiet.
namespace slow_client_time
{
// Has to be set before monotonic_ns() is put in place, as the slowed clock counts from this
// moment.
uint64_t s_start_ns = 0;

uint64_t real_ns()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t monotonic_ns()
{
	// Starts at the real time and then advances by a hundredth of it: with a start at 1000 s, a
	// real 1010 s reads as 1000.1 s.
	return s_start_ns + (real_ns() - s_start_ns) / 100;
}

int poll(pollfd *fds, unsigned long count, int timeout_ms)
{
	// The wait is stretched to match the clock: 1000 ms becomes 100000 ms, which the slowed clock
	// shows as one second. Capping at INT_MAX / 100 first keeps the product within an int. Zero
	// and negative timeouts pass unchanged, since to poll they mean no wait and no limit. The
	// leading :: is needed, or the function would call itself.
	return ::poll(fds, count,
	              timeout_ms > 0 ? std::min(timeout_ms, INT_MAX / 100) * 100 : timeout_ms);
}
} // namespace slow_client_time

// Each event carries every label of its container: one step takes all that
// the engine sent, not a fixed number of bytes.
TEST_F(docker_test, a_step_takes_large_events_at_once)
{
	g_logger.set_severity(trovi_logger::SEV_INFO);
	slow_client_time::s_start_ns = slow_client_time::real_ns();
	// Declared ahead of the client and so destroyed after it, which keeps the object around for
	// the client's whole life.
	trovi_platform_scope slow;
	slow.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    // Clock and poll are replaced together; with just one of them slowed, waits and time
		    // budgets would no longer agree.
		    p.monotonic_ns = slow_client_time::monotonic_ns;
		    p.poll = slow_client_time::poll;
	    });
	// 400 KiB of label per event, so the five events come to about 2 MB.
	const std::string labels = R"("kubectl.kubernetes.io/last-applied-configuration":")" +
	                           std::string(400 * 1024, 'm') + R"(")";
	std::vector<std::string> lines;
	for(int i = 0; i < 5; i++)
	{
		lines.push_back(R"({"Type":"container","Action":"exec_start","id":")" + LONG_ID +
		                R"(","Actor":{"Attributes":{"name":"e)" + std::to_string(i) +
		                R"(",)" + labels + "}}}");
	}
	serve(lines);
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
	              filter_of("container", {"exec_start"}));
	EXPECT_EQ(collect_until(client, [&] { return !m_events->events.empty(); }), "");
	// Starts at 1 for the step in which collect_until() saw the first event. Empty steps before
	// that are not counted.
	int steps = 1;
	for(; steps < 10 && m_events->events.size() < 5; steps++)
	{
		client.collect_data();
	}
	ASSERT_EQ(m_events->events.size(), 5u);
	// A second step is allowed, as the first can end at a pause of the stream while the peer is
	// still writing.
	EXPECT_LE(steps, 2);
	EXPECT_EQ(m_events->events[4].description,
	          "Event: exec_start; ID: " + LONG_ID + "; name: e4");
}

// A new stream asks for the events since the old one's last, and passes on
// none of those twice.
TEST_F(docker_test, new_stream_starts_where_the_old_one_stood)
{
	// Gives the same moment twice, as an engine does: whole seconds in "time" and the full value
	// in "timeNano".
	const auto event = [](const std::string &name, int64_t nano)
	{
		return R"({"Type":"container","Action":"start","id":")" + LONG_ID + R"(","time":)" +
		       std::to_string(nano / 1000000000) + R"(,"timeNano":)" +
		       std::to_string(nano) + R"(,"Actor":{"Attributes":{"name":")" + name +
		       R"(","team":"labels stay out"}}})";
	};
	// The stream's numbers pass through a double: 17 digits of a time are kept.
	const int64_t t = 1700000000123456800;
	// Doubles of this size (between 2^60 and 2^61) lie 256 apart, so t - 512 remains distinct from
	// t. Two events share the time t, which a position made of a time alone could not tell apart.
	serve({event("a", t - 512), event("b", t), event("c", t)}, true);
	// Lives outside the block below, as it has to outlast the first client and be handed to the
	// second.
	docker_stream_position position;
	{
		docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
		              filter_of("container", {"start"}));
		EXPECT_EQ(collect_until(client, [] { return false; }),
		          "Docker event stream closed.");
		position = client.position();
	}
	ASSERT_EQ(m_events->events.size(), 3u);
	EXPECT_EQ(position.time_ns, t);
	// The position remembers the events b and c seen at its latest time; the older a is covered by
	// the time alone.
	EXPECT_EQ(position.at_time.size(), 2u);

	// The engine sends again what it holds since then, and what is new.
	serve({event("b", t), event("c", t), event("d", t), event("a", t - 512),
	       event("e", t + 1000)});
	// From the position the client knows b and c at time t and skips them, and it skips a as
	// older. The event d has the same time but is new, so it passes, as does the later e.
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
	              filter_of("container", {"start"}), position);
	EXPECT_EQ(collect_until(client, [&] { return m_events->events.size() >= 5; }), "");
	// The request goes back 1000 ns before the position: 1700000000123456800 becomes
	// 1700000000.123455800. Events sent again because of this overlap are the ones sorted out
	// above.
	EXPECT_EQ(
	    m_peer->request().rfind("GET /v1.24/events?since=1700000000.123455800 HTTP/1.0\r\n", 0),
	    0u)
	    << m_peer->request();
	std::vector<std::string> names;
	for(const seen_event &e : m_events->events)
	{
		// The name is the last part of the description, so the text after the last space is the
		// name.
		names.push_back(e.description.substr(e.description.rfind(' ') + 1));
	}
	EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
	EXPECT_GT(client.position().time_ns, t);
}

TEST_F(docker_test, missing_time_and_malformed_events)
{
	// The first two lines are valid JSON but not objects: each is logged once and skipped. The
	// other two have a string where an object belongs and are passed on as events without
	// attributes.
	serve(
	    {"null", R"(["not","an","object"])",
	     R"({"Type":"container","Action":"start","id":")" + LONG_ID + R"(","Actor":"broken"})",
	     R"({"Type":"container","Action":"stop","id":")" + LONG_ID +
	         R"(","Actor":{"Attributes":"broken"}})"});
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
	              filter_of("container", {"start", "stop"}));
	EXPECT_EQ(collect_until(client, [&] { return m_events->events.size() >= 2; }), "");
	ASSERT_EQ(m_events->events.size(), 2u);
	// The largest 64-bit value, -1 as unsigned, stands for an event that brought no time.
	EXPECT_EQ(m_events->events[0].time, 18446744073709551615u);
	EXPECT_EQ(m_events->events[0].description, "Event: start");
	EXPECT_EQ(m_events->events[1].description, "Event: stop");
	EXPECT_EQ(m_log.count("Docker event error: JSON is null."), 1u);
	EXPECT_EQ(m_log.count("Docker event error: not an object: "), 1u);
}

TEST_F(docker_test, kubernetes_names_come_from_the_infrastructure)
{
	serve({});
	// The client gets a plain pointer, so this has to be declared first and outlive it.
	fake_infrastructure infrastructure;
	docker client(&infrastructure, "", "/v1.24/events", "1.0", 1000, false, false,
	              filter_of("container", {"start"}));
	client.set_machine_id("02:42:ac:11:00:02");
	client.handle_event(
	    parsed(R"({"Type":"container","Action":"start","id":")" + LONG_ID + R"("})"));
	ASSERT_EQ(m_events->events.size(), 1u);
	// One question for one event, asked with the short container id and not with the full one.
	EXPECT_EQ(infrastructure.asked, std::vector<std::string>{"container/0123456789ab"});
	// The order is fixed: host, container, the names the infrastructure added, and the cluster
	// last. The host part comes from the machine id set above; the tests that set none expect a
	// scope without it.
	EXPECT_EQ(m_events->events[0].scope, "host.mac='02:42:ac:11:00:02' and "
	                                     "container.id='0123456789ab' and "
	                                     "kubernetes.pod.name='web-1' and "
	                                     "kubernetes.cluster.name='prod'");
}

struct recording_changes : container_change_listener
{
	// One list for both kinds of change, so that their order relative to each other can be checked
	// as well.
	std::vector<std::string> changes;
	void on_container_renamed(const std::string &id, const std::string &name) override
	{
		changes.push_back("rename " + id + " " + name);
	}
	void on_container_destroyed(const std::string &id) override
	{
		changes.push_back("destroy " + id);
	}
};

TEST_F(docker_test, renames_and_destroys_reach_the_container_records)
{
	serve({});
	recording_changes containers;
	// Not even a filter that takes none of them keeps them from the records.
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
	              filter_of("image", {"pull"}));
	client.follow_containers(&containers);
	// Of the nine events five become changes. A leading slash is taken off the name, and the id
	// may come from the actor when the event has none at its top. An event without a type counts
	// as a container's. The die, the image's destroy and the two ids under 12 characters leave no
	// trace.
	for(const std::string &event : std::vector<std::string>{
	        R"({"Type":"container","Action":"rename","id":")" + LONG_ID +
	            R"(","Actor":{"ID":")" + LONG_ID +
	            R"(","Attributes":{"name":"new","oldName":"/old"}}})",
	        R"({"Type":"container","Action":"rename","Actor":{"ID":")" + LONG_ID +
	            R"(","Attributes":{"name":"/slashed"}}})",
	        R"({"Type":"container","Action":"die","id":")" + LONG_ID + R"("})",
	        R"({"Type":"container","Action":"destroy","id":"short"})",
	        R"({"Type":"image","Action":"destroy","id":")" + LONG_ID + R"("})",
	        R"({"status":"destroy","id":")" + LONG_ID + R"("})",
	        // An id of exactly the short length is one; a shorter one is not.
	        R"({"Type":"container","Action":"rename","id":"0123456789ab",)"
	        R"("Actor":{"Attributes":{"name":"twelve"}}})",
	        R"({"Type":"container","Action":"destroy","Actor":{"ID":"0123456789ab"}})",
	        R"({"Type":"container","Action":"destroy","id":"0123456789a"})",
	    })
	{
		client.handle_event(parsed(event));
	}
	EXPECT_EQ(containers.changes,
	          (std::vector<std::string>{"rename 0123456789ab new",
	                                    "rename 0123456789ab slashed", "destroy 0123456789ab",
	                                    "rename 0123456789ab twelve", "destroy 0123456789ab"}));
}

// Without a filter the client runs for the records alone: it asks the engine
// for their two events and passes nothing on, not even to the memory dumps.
TEST_F(docker_test, without_a_filter_the_records_alone_follow_the_stream)
{
	// The peer ignores the request's filter and sends a start as well, which shows that the client
	// by itself ignores what the records do not follow.
	serve({R"({"Type":"container","Action":"start","id":")" + LONG_ID + R"("})",
	       R"({"Type":"container","Action":"rename","id":")" + LONG_ID +
	           R"(","Actor":{"ID":")" + LONG_ID + R"(","Attributes":{"name":"/new"}}})",
	       R"({"Type":"container","Action":"destroy","id":")" + LONG_ID + R"("})"});
	recording_changes containers;
	docker client(nullptr, "", docker::container_changes_request("/v1.24/events"), "1.0", 1000,
	              false, false, nullptr);
	client.follow_containers(&containers);
	EXPECT_EQ(collect_until(client, [&] { return containers.changes.size() >= 2; }), "");
	// The query is the percent-encoded JSON {"type":["container"],"event":["rename","destroy"]}.
	EXPECT_EQ(
	    m_peer->request().rfind(
	        "GET /v1.24/events?filters=%7B%22type%22%3A%5B%22container%22%5D%2C%22event%22"
	        "%3A%5B%22rename%22%2C%22destroy%22%5D%7D HTTP/1.0\r\n",
	        0),
	    0u);
	EXPECT_EQ(containers.changes,
	          (std::vector<std::string>{"rename 0123456789ab new", "destroy 0123456789ab"}));
	EXPECT_TRUE(m_events->events.empty());
	EXPECT_TRUE(m_dumps->events.empty());
	EXPECT_EQ(client.get_event_count(), 0u);
	// A path that already has a query gets the filters appended with & and not with a second
	// question mark, so resuming from a position works here too.
	EXPECT_EQ(docker::container_changes_request("/v1.24/events?since=1.000000000")
	              .find("/v1.24/events?since=1.000000000&filters="),
	          0u);
}

TEST_F(docker_test, socket_file_below_the_host_root)
{
	struct row
	{
		std::string root;
		std::string file;
	};
	// An empty root and "/" mean the same, and a trailing slash does not end up doubled in the
	// path.
	const std::vector<row> rows = {
	    {"", "/var/run/docker.sock"},
	    {"/", "/var/run/docker.sock"},
	    {"/host/", "/host/var/run/docker.sock"},
	    {"/host", "/host/var/run/docker.sock"},
	};
	for(const auto &r : rows)
	{
		morv_platform_scope scope;
		scope.set_host_root(r.root);
		EXPECT_EQ(docker::get_socket_file(), r.file) << r.root;
	}
}

TEST_F(docker_test, no_engine_fails_the_construction)
{
	// Nothing listens on the socket: the owner sees the error and tries again later.
	const int before = docker::connection_count();
	EXPECT_THROW(docker(nullptr, "", "/v1.24/events", "1.0", 1000, false, false, nullptr),
	             trovi_exception);
	// The count rises although the constructor threw, so it counts attempts and not established
	// connections. It is compared with an earlier reading because other tests raise it too.
	EXPECT_EQ(docker::connection_count(), before + 1);
}

// Does without the fixture, whose SetUp registers a receiver and would hide the initial state.
TEST(memdump_logger, silent_receiver_until_one_registers)
{
	EXPECT_TRUE(memdump_logger::get_callback()->is_null());
	auto dumps = std::make_shared<recording_dumps>();
	memdump_logger::register_callback(dumps);
	EXPECT_EQ(memdump_logger::get_callback(), dumps.get());
	trovi_user_event event(1, "n", "d", "s", {}, 5);
	memdump_logger::log("src", event);
	EXPECT_EQ(dumps->sources, std::vector<std::string>{"src"});
	memdump_logger::register_callback(nullptr);
	// Registering null brings back the silent receiver, not a null pointer, so get_callback() can
	// still be used and the log call below goes nowhere.
	EXPECT_TRUE(memdump_logger::get_callback()->is_null());
	memdump_logger::log("src", event);
	EXPECT_EQ(dumps->sources.size(), 1u);
}
