/*
 * Drives a containerd_events listener against a fake gRPC event service on a Unix socket and
 * checks the topics it subscribes to, the user events it emits and the container records it
 * removes. Helpers build the envelopes, which reach the listener by one of two paths. Pushed
 * through the fake, they need subscribe() first and then repeated tick() calls; handed to
 * handle_event(), they need no connection. Results are read from the fixture's event recorder, the
 * fake's subscription list, the container manager or a recorded log. The server answers
 * independently of the test's calls, so waits on the stream poll with a ten-second limit.
 */
#include "agent_platform_scope.h"
#include "captured_log.h"
#include "container_events/containerd.h"
#include "containerd_image_events.pb.h"
#include "containerd_task_events.pb.h"
#include "containers/trovi_container_manager.h"
#include "fake_containerd_events.h"
#include "inspector/trovi.h"
#include "trovi_log_recorder.h"
#include "unix_grpc_server.h"
#include "user_event_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ev = containerd::services::events::v1;

namespace
{
// Packs a message as an event payload: the type URL is the bare full message name with no prefix,
// and the value is the serialized bytes. The default of 1700 seconds is the time that the table
// test expects on its emitted events.
template <typename message_t>
ev::Envelope envelope(const std::string &topic, const message_t &event, int64_t seconds = 1700)
{
	ev::Envelope e;
	e.set_topic(topic);
	e.set_namespace_("k8s.io");
	e.mutable_timestamp()->set_seconds(seconds);
	e.mutable_event()->set_type_url(event.GetDescriptor()->full_name());
	e.mutable_event()->set_value(event.SerializeAsString());
	return e;
}

// When process equals container, the exit is the container's own. A different process, such as
// "exec-1", is one run inside it, and the listener emits nothing for that.
ev::Envelope task_exit(const std::string &container, const std::string &process, uint32_t status)
{
	containerd::events::TaskExit e;
	e.set_container_id(container);
	e.set_id(process);
	e.set_exit_status(status);
	return envelope("/tasks/exit", e);
}

ev::Envelope container_create(const std::string &id, const std::string &image)
{
	containerd::events::ContainerCreate e;
	e.set_id(id);
	e.set_image(image);
	return envelope("/containers/create", e);
}

// envelope() writes the k8s.io namespace itself, so another namespace has to be set on the
// finished envelope.
ev::Envelope container_delete(const std::string &id, const std::string &ns = "k8s.io")
{
	containerd::events::ContainerDelete e;
	e.set_id(id);
	ev::Envelope out = envelope("/containers/delete", e);
	out.set_namespace_(ns);
	return out;
}

// Unlike the entries of all_topics, this filter also names the namespace, because only deletes
// from k8s.io concern the container records.
const std::string delete_topic = "topic==\"/containers/delete\",namespace==\"k8s.io\"";

// The image message of the topic, as containerd sends it.
ev::Envelope image_event(const std::string &topic, const std::string &name)
{
	namespace images = containerd::services::images::v1;
	// The image messages share set_name() but no common type that has it, so a generic lambda
	// fills whichever one it is given.
	auto of = [&](auto e)
	{
		e.set_name(name);
		return envelope(topic, e);
	};
	if(topic == "/images/update")
	{
		return of(images::ImageUpdate());
	}
	if(topic == "/images/delete")
	{
		return of(images::ImageDelete());
	}
	// Any other topic also gets an ImageCreate. The table test uses this to send a well-formed
	// message under "/tasks/paused", which the listener does not turn into an event.
	return of(images::ImageCreate());
}

// An empty filter is not the same as a null one: with nullptr the listener asks for every topic in
// all_topics, with an empty filter for none of them.
std::shared_ptr<user_event_filter_t> filter(std::vector<user_event_meta_t> entries)
{
	auto f = std::make_shared<user_event_filter_t>();
	for(auto &m : entries)
	{
		f->add(m);
	}
	return f;
}

// Compared as a whole vector, so the order matters: the listener must list its topics in this
// sequence, whatever the order of the filter's entries.
const std::vector<std::string> all_topics = {
    "topic==\"/containers/create\"", "topic==\"/tasks/exit\"",    "topic==\"/tasks/oom\"",
    "topic==\"/images/create\"",     "topic==\"/images/update\"", "topic==\"/images/delete\""};

class containerd_listener : public ::testing::Test
{
protected:
	// Builds an unconnected listener on the fixture's socket and container manager. The machine id
	// becomes the host.mac part of each scope; an empty one leaves that part out.
	std::unique_ptr<containerd_events> listener(std::shared_ptr<user_event_filter_t> f,
	                                            const std::string &machine_id = "AA:BB")
	{
		return std::make_unique<containerd_events>("unix://" + m_server.path(), machine_id,
		                                           std::move(f),
		                                           m_inspector.m_container_manager);
	}
	// Ids here have 12 characters, the form under which the listener looks records up after
	// cutting containerd's longer ids. The state matters too: a record whose lookup has only
	// STARTED adds no name to an event.
	void add_record(const std::string &id, const std::string &name, bool sandbox,
	                trovi_container_info::lookup_state state)
	{
		auto info = std::make_shared<trovi_container_info>();
		info->m_id = id;
		info->m_name = name;
		info->m_is_pod_sandbox = sandbox;
		info->m_lookup_state = state;
		m_inspector.m_container_manager.add_container(info);
	}
	// Ticks until n events arrived; bounded so a fault fails instead of hanging.
	void tick_until(containerd_events &l, size_t n)
	{
		// Running out of time is not reported here, so callers assert the event count afterwards.
		// The count n covers the whole test, not just the events since the last call.
		auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while(m_events.events().size() < n && std::chrono::steady_clock::now() < give_up)
		{
			l.tick();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	// A listener that says it is subscribed may be ahead of the server, which records the call in
	// its own time. Tests that read the subscription list therefore wait here first and then
	// assert its size, as a timeout returns silently.
	void wait_subscriptions(size_t n)
	{
		auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while(m_fake.subscriptions().size() < n &&
		      std::chrono::steady_clock::now() < give_up)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	trovi m_inspector;
	tvx_test::user_event_record m_events;
	fake_containerd_events m_fake;
	// Holds a pointer to m_fake and so is declared after it: members are destroyed in reverse
	// order, which ends the server before the service it calls.
	unix_grpc_server m_server{{&m_fake}, "containerd.sock"};
};
} // namespace

TEST_F(containerd_listener, filter_decides_the_subscribed_topics)
{
	using types = user_event_meta_t::type_set;
	// A null filter and "all" give the same list. The "die" type maps to "/tasks/exit", since
	// containerd reports both clean and failed exits there, and a filter that names only other
	// sources leaves no topic.
	const struct
	{
		std::shared_ptr<user_event_filter_t> filter;
		std::vector<std::string> topics;
	} cases[] = {
	    {nullptr, all_topics},
	    {filter({{"all", types{"all"}}}), all_topics},
	    {filter({{"container", types{"all"}}, {"image", types{"all"}}}), all_topics},
	    {filter({{"container", types{"die"}}}), {"topic==\"/tasks/exit\""}},
	    {filter({{"container", types{"create", "oom"}}, {"image", types{"delete"}}}),
	     {"topic==\"/containers/create\"", "topic==\"/tasks/oom\"",
	      "topic==\"/images/delete\""}},
	    {filter({{"image", types{"all"}}}),
	     {"topic==\"/images/create\"", "topic==\"/images/update\"",
	      "topic==\"/images/delete\""}},
	    {filter({{"kubernetes", types{"all"}}}), {}},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.topics, listener(c.filter)->topic_filters());
	}
}

// An empty filter list must not reach containerd as a subscription, so subscribe() makes no call
// at all and the listener stays unsubscribed.
TEST_F(containerd_listener, no_topic_allowed_subscribes_to_nothing)
{
	using types = user_event_meta_t::type_set;
	auto l = listener(filter({{"kubernetes", types{"all"}}}));
	l->subscribe();
	EXPECT_FALSE(l->subscribed());
	EXPECT_TRUE(m_fake.subscriptions().empty());
}

TEST_F(containerd_listener, events_through_the_stream_and_a_restarted_runtime)
{
	auto l = listener(nullptr);
	l->subscribe();
	ASSERT_TRUE(l->subscribed());
	wait_subscriptions(1);
	ASSERT_EQ(1u, m_fake.subscriptions().size());
	EXPECT_EQ(all_topics, m_fake.subscriptions()[0]);
	m_fake.push(task_exit("c1", "c1", 0));
	tick_until(*l, 1);
	ASSERT_EQ(1u, m_events.events().size());
	EXPECT_EQ("Container exited", m_events.events()[0].name);

	// The runtime goes away: the ended call is dropped, and once it is back
	// the next flush subscribes again.
	m_server.stop();
	auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	// The listener learns of the ended call through tick(), so the loop has to keep ticking;
	// waiting alone would leave subscribed() true.
	while(l->subscribed() && std::chrono::steady_clock::now() < give_up)
	{
		l->tick();
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	ASSERT_FALSE(l->subscribed());
	m_server.start();
	l->subscribe();
	ASSERT_TRUE(l->subscribed());
	// The fake's list keeps the first subscription, so the renewed one is the second entry. The
	// event count below is cumulative in the same way.
	wait_subscriptions(2);
	m_fake.push(task_exit("c2", "c2", 1));
	tick_until(*l, 2);
	ASSERT_EQ(2u, m_events.events().size());
	EXPECT_EQ("Container died", m_events.events()[1].name);
}

// Bounds the work of a single flush. With 150 events waiting and at most 100 taken per tick, at
// least two ticks are needed, and the remainder must be delivered later rather than lost.
TEST_F(containerd_listener, one_tick_handles_at_most_a_hundred_completions)
{
	auto l = listener(nullptr);
	l->subscribe();
	ASSERT_TRUE(l->subscribed());
	for(int i = 0; i < 150; ++i)
	{
		m_fake.push(image_event("/images/create", "img" + std::to_string(i)));
	}
	auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	size_t before = 0;
	while(m_events.events().size() < 150 && std::chrono::steady_clock::now() < give_up)
	{
		l->tick();
		size_t now = m_events.events().size();
		// The recorder only grows during the test, so this unsigned difference is exactly the
		// number of events the last tick emitted.
		EXPECT_LE(now - before, 100u);
		before = now;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	ASSERT_EQ(150u, m_events.events().size());
	// The last event pushed is also the last one recorded, which shows that the order is kept
	// across ticks.
	EXPECT_EQ("namespace: k8s.io; image: img149", m_events.events()[149].description);
}

TEST_F(containerd_listener, unserved_socket_leaves_it_unsubscribed)
{
	trovi_log_recorder log;
	// Stopped before the listener exists, so its first attempt already fails. That one attempt
	// must log one line and leave no half-open subscription.
	m_server.stop();
	auto l = listener(nullptr);
	l->subscribe();
	EXPECT_FALSE(l->subscribed());
	EXPECT_EQ(1u, log.count("Failed to connect to unix://" + m_server.path()));
}

TEST_F(containerd_listener, envelopes_become_user_events)
{
	using types = user_event_meta_t::type_set;
	using ls = trovi_container_info::lookup_state;
	// The envelopes below carry 16-character ids, which are cut to their first 12 to find these
	// records: "abcdef0123456789" finds "abcdef012345". Events for the sandbox record are
	// suppressed altogether.
	add_record("abcdef012345", "web", false, ls::SUCCESSFUL);
	add_record("sandbox00001", "pause", true, ls::SUCCESSFUL);
	add_record("pending00001", "late", false, ls::STARTED);
	const std::string scope_of = "host.mac='AA:BB' and container.id=";
	// An empty name means that nothing may be emitted. Exit status 0 gives "Container exited" with
	// severity 5, any other gives "Container died" with severity 3 and the status shown as a
	// signed number, so 4294967295 becomes -1. Filters apply after topics: "die" drops a clean
	// exit that came on the same topic, and "exit" is not accepted as a name for a failed one.
	const struct
	{
		std::shared_ptr<user_event_filter_t> filter;
		ev::Envelope envelope;
		std::string name;
		std::string description;
		std::string scope;
		uint32_t severity;
	} cases[] = {
	    {nullptr, container_create("abcdef0123456789", "nginx:1.19"), "Container created",
	     "namespace: k8s.io; ID: abcdef012345; image: nginx:1.19; Name: web",
	     scope_of + "'abcdef012345'", 5},
	    {nullptr, container_create("pending000012345", "x"), "Container created",
	     "namespace: k8s.io; ID: pending00001; image: x", scope_of + "'pending00001'", 5},
	    {nullptr, container_create("sandbox000012345", "pause"), "", "", "", 0},
	    {nullptr,
	     envelope("/tasks/oom",
	              []
	              {
		              // No record has this id, so the event carries the id alone, without a name.
		              containerd::events::TaskOOM e;
		              e.set_container_id("unknown");
		              return e;
	              }()),
	     "Container out of memory", "namespace: k8s.io; ID: unknown", scope_of + "'unknown'",
	     5},
	    {nullptr, task_exit("sandbox00001", "sandbox00001", 137), "", "", "", 0},
	    {nullptr, task_exit("abcdef0123456789", "exec-1", 137), "", "", "", 0},
	    {nullptr, task_exit("c", "c", 0), "Container exited", "namespace: k8s.io; ID: c",
	     scope_of + "'c'", 5},
	    {nullptr, task_exit("c", "c", 4294967295u), "Container died",
	     "namespace: k8s.io; ID: c; ExitCode = -1", scope_of + "'c'", 3},
	    {filter({{"container", types{"die"}}}), task_exit("c", "c", 0), "", "", "", 0},
	    {filter({{"container", types{"die"}}}),
	     task_exit("abcdef0123456789", "abcdef0123456789", 137), "Container died",
	     "namespace: k8s.io; ID: abcdef012345; Name: web; ExitCode = 137",
	     scope_of + "'abcdef012345'", 3},
	    {filter({{"container", types{"exit"}}}), task_exit("c", "c", 2), "", "", "", 0},
	    {nullptr, image_event("/images/update", "nginx"), "Image updated",
	     "namespace: k8s.io; image: nginx", "host.mac='AA:BB'", 5},
	    {nullptr, image_event("/images/delete", "nginx"), "Image deleted",
	     "namespace: k8s.io; image: nginx", "host.mac='AA:BB'", 5},
	    {nullptr, image_event("/tasks/paused", "x"), "", "", "", 0},
	};
	for(const auto &c : cases)
	{
		auto l = listener(c.filter);
		// The recorder is shared by all cases, so each one is judged by how much the count grew.
		size_t before = m_events.events().size();
		l->handle_event(c.envelope);
		// This is a copy, so the reference taken to its last element stays valid whatever the
		// recorder does.
		auto entries = m_events.events();
		if(c.name.empty())
		{
			EXPECT_EQ(before, entries.size()) << c.envelope.ShortDebugString();
			continue;
		}
		// Stops the whole test on a mismatch, because back() would otherwise return an earlier
		// case's event or fail on an empty list.
		ASSERT_EQ(before + 1, entries.size()) << c.envelope.ShortDebugString();
		const auto &e = entries.back();
		EXPECT_EQ(c.name, e.name);
		EXPECT_EQ(c.description, e.description);
		EXPECT_EQ(c.scope, e.scope);
		EXPECT_EQ(c.severity, e.severity);
		EXPECT_EQ(1700u, e.time);
		EXPECT_EQ("containerd", e.tags.at("source"));
	}
}

TEST_F(containerd_listener, empty_scope_is_warned_about_but_emitted)
{
	trovi_log_recorder log;
	// Without a machine id, an image event has neither a host nor a container to name, so its
	// scope is empty. A container event still has its id, and its scope must then start without a
	// dangling "and".
	auto l = listener(nullptr, "");
	l->handle_event(image_event("/images/create", "nginx"));
	ASSERT_EQ(1u, m_events.events().size());
	EXPECT_EQ("", m_events.events()[0].scope);
	EXPECT_EQ(1u, log.count("Scope is empty--at least one key/value pair should be present"));
	l->handle_event(task_exit("c", "c", 0));
	EXPECT_EQ("container.id='c'", m_events.events()[1].scope);
}

TEST_F(containerd_listener, undecodable_event_emits_nothing)
{
	captured_log log;
	auto l = listener(nullptr);
	ev::Envelope e = task_exit("c", "c", 1);
	// Every byte has the continuation bit set, so the first protobuf tag never ends and parsing
	// fails. Topic and type stay right, which leaves the payload as the only reason for the
	// failure.
	e.mutable_event()->set_value("\xff\xff\xff");
	l->handle_event(e);
	EXPECT_TRUE(m_events.events().empty());
	EXPECT_TRUE(log.contains("Failed to parse event"));
}

// A stream of envelopes that do not decode costs one line, then one count
// per flush; an event of one type sent under another's topic does not
// decode either, however well its bytes parse as that topic's message.
TEST_F(containerd_listener, undecodable_envelopes_are_counted_not_each_logged)
{
	captured_log log;
	auto l = listener(nullptr);
	ev::Envelope bad = task_exit("c", "c", 1);
	bad.mutable_event()->set_value("\xff\xff\xff");
	// The first failure is logged in full and the other 999 are only counted; the next tick writes
	// that count as one line.
	for(int i = 0; i < 1000; i++)
	{
		l->handle_event(bad);
	}
	EXPECT_EQ(1u, log.count("Failed to parse event"));
	l->tick();
	EXPECT_EQ(1u, log.count("Failed to parse 999 more events since the last flush"));
	// The flush in between does not bring the full line back: both of these failures are only
	// counted. The second tick has nothing to report and stays silent, which leaves two count
	// lines in all.
	l->handle_event(bad);
	l->handle_event(bad);
	l->tick();
	l->tick();
	EXPECT_EQ(1u, log.count("Failed to parse 2 more events since the last flush"));
	EXPECT_EQ(1u, log.count("Failed to parse event"));
	EXPECT_EQ(2u, log.count("more events since the last flush"));
	EXPECT_TRUE(m_events.events().empty());
}

TEST_F(containerd_listener, an_event_must_be_of_its_topics_type)
{
	using ls = trovi_container_info::lookup_state;
	captured_log log;
	add_record("abcdef012345", "web", false, ls::SUCCESSFUL);
	auto l = listener(nullptr);
	// Needed for the check below to mean something: a listener that does not follow the table
	// would leave the record alone in any case.
	l->follow_containers(&m_inspector.m_container_manager);
	// A TaskExit's container_id is field 1, as a ContainerDelete's id.
	ev::Envelope exit_as_delete = task_exit("abcdef0123456789", "abcdef0123456789", 0);
	exit_as_delete.set_topic("/containers/delete");
	// Parsed by its bytes alone, this would read as a delete of "abcdef012345" and remove the
	// record. The type name is compared with the topic first, so the record survives.
	l->handle_event(exit_as_delete);
	EXPECT_NE(nullptr, m_inspector.m_container_manager.get_container("abcdef012345"));
	EXPECT_TRUE(log.contains("Failed to parse event: containerd.events.TaskExit under topic "
	                         "/containers/delete"));
	// A create sent as an exit emits nothing; the same create under its own topic does.
	ev::Envelope create_as_exit = container_create("abcdef0123456789", "nginx");
	create_as_exit.set_topic("/tasks/exit");
	l->handle_event(create_as_exit);
	EXPECT_TRUE(m_events.events().empty());
	// The type's prefix is no part of its name.
	ev::Envelope create = container_create("abcdef0123456789", "nginx");
	create.mutable_event()->set_type_url(
	    "types.containerd.io/containerd.events.ContainerCreate");
	l->handle_event(create);
	EXPECT_EQ(1u, m_events.events().size());
	ev::Envelope untyped = container_create("abcdef0123456789", "nginx");
	// An event without a type is refused as well, even though its topic and payload agree.
	untyped.mutable_event()->clear_type_url();
	l->handle_event(untyped);
	EXPECT_EQ(1u, m_events.events().size());
	l->tick();
	// Three envelopes were refused in this test: the first got the full line, so the tick counts
	// the other two.
	EXPECT_EQ(1u, log.count("Failed to parse 2 more events since the last flush"));
}

// Ids and topics are containerd's: escaped and cut before a log line.
TEST_F(containerd_listener, peer_text_is_escaped_in_the_log)
{
	captured_log log;
	auto l = listener(nullptr);
	l->follow_containers(&m_inspector.m_container_manager);
	// The first 24 bytes are ordinary text mixed with control characters, among them U+009B as the
	// two UTF-8 bytes c2 9b. With 5000 more they make the 5024 bytes that the log line reports
	// after the cut.
	l->handle_event(
	    container_delete("\x1b[2Jabc\r\nhandshake OK\x07\xc2\x9b" + std::string(5000, 'x')));
	EXPECT_TRUE(log.contains("containerd deleted container \\x1b[2Jabc\\r\\nhandshake "
	                         "OK\\x07\\u009b"));
	EXPECT_TRUE(log.contains("... (5024 bytes)"));
	ev::Envelope unknown = container_create("c", "i");
	unknown.set_topic("/x\r\n\x1b]0;t\x07");
	l->handle_event(unknown);
	EXPECT_TRUE(log.contains("Got unknown containerd event: "));
	// These look at the whole log, so they cover the delete line above as well as the unknown
	// topic.
	EXPECT_FALSE(log.contains("\x1b"));
	EXPECT_FALSE(log.contains("\r\n"));
	EXPECT_FALSE(log.contains("\x07"));
}

// The table's topic comes after the filter's, whatever these are, and alone
// when the filter wants none (as the analyzer's listener without a
// configured filter).
TEST_F(containerd_listener, the_table_adds_its_topic_whatever_the_filter)
{
	using types = user_event_meta_t::type_set;
	// Following starts before any subscribe(), so the extra topic is already part of the list that
	// is sent.
	auto with_table = [this](std::shared_ptr<user_event_filter_t> f)
	{
		auto l = listener(std::move(f));
		l->follow_containers(&m_inspector.m_container_manager);
		return l;
	};
	std::vector<std::string> every = all_topics;
	every.push_back(delete_topic);
	EXPECT_EQ(every, with_table(nullptr)->topic_filters());
	EXPECT_EQ((std::vector<std::string>{"topic==\"/tasks/exit\"", delete_topic}),
	          with_table(filter({{"container", types{"die"}}}))->topic_filters());
	// This filter is empty rather than null, so it asks for nothing and the delete topic is left
	// alone.
	auto l = with_table(std::make_shared<user_event_filter_t>());
	EXPECT_EQ(std::vector<std::string>{delete_topic}, l->topic_filters());
	// A null manager ends the following and takes the topic out again. Following twice in a row
	// must still list it once.
	l->follow_containers(nullptr);
	EXPECT_TRUE(l->topic_filters().empty());
	l->follow_containers(&m_inspector.m_container_manager);
	l->follow_containers(&m_inspector.m_container_manager);
	EXPECT_EQ(std::vector<std::string>{delete_topic}, l->topic_filters());

	l->subscribe();
	ASSERT_TRUE(l->subscribed());
	wait_subscriptions(1);
	ASSERT_EQ(1u, m_fake.subscriptions().size());
	EXPECT_EQ(std::vector<std::string>{delete_topic}, m_fake.subscriptions()[0]);
}

// A delete of the CRI plugin's namespace removes the record, and an answer
// still on its way after it is dropped; no user event comes of either. Other
// namespaces' deletes (Docker's, at every stop of its containers) leave the
// records alone.
TEST_F(containerd_listener, deletes_of_the_cri_namespace_leave_the_table)
{
	using ls = trovi_container_info::lookup_state;
	add_record("abcdef012345", "web", false, ls::SUCCESSFUL);
	add_record("0123456789ab", "docker-web", false, ls::SUCCESSFUL);
	auto l = listener(std::make_shared<user_event_filter_t>());
	l->follow_containers(&m_inspector.m_container_manager);
	l->subscribe();
	ASSERT_TRUE(l->subscribed());
	wait_subscriptions(1);
	// Pushed before the delete that the loop waits for. Once that one has removed its record, this
	// one has had its turn, and the check that "0123456789ab" is still there is not made too
	// early.
	m_fake.push(container_delete("0123456789abcdef", "moby"));
	m_fake.push(container_delete("abcdef0123456789"));
	trovi_container_manager &manager = m_inspector.m_container_manager;
	auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while(manager.get_container("abcdef012345") != nullptr &&
	      std::chrono::steady_clock::now() < give_up)
	{
		l->tick();
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ(nullptr, manager.get_container("abcdef012345"));
	EXPECT_NE(nullptr, manager.get_container("0123456789ab"));
	// Stands for a lookup that finishes after the delete: the manager refuses to take the id back.
	add_record("abcdef012345", "web", false, ls::SUCCESSFUL);
	EXPECT_EQ(nullptr, manager.get_container("abcdef012345"));
	EXPECT_TRUE(m_events.events().empty());

	// A listener that does not follow the table tells it nothing.
	add_record("fedcba987654", "other", false, ls::SUCCESSFUL);
	listener(nullptr)->handle_event(container_delete("fedcba9876543210"));
	EXPECT_NE(nullptr, manager.get_container("fedcba987654"));
	EXPECT_TRUE(m_events.events().empty());
}

// Only the table wants events: a runtime that is away costs one connection
// attempt per retry interval, not one (blocking up to a second) per flush.
TEST_F(containerd_listener, the_table_alone_waits_before_connecting_again)
{
	// Static, so that the lambda below can read it without a capture. The test moves this clock by
	// hand and never has to wait for the interval.
	static uint64_t s_now_ns = 1'000'000'000'000ull;
	tvagent::agent_platform clock = agent_platform_scope::libc();
	clock.monotonic_ns = [] { return s_now_ns; };
	// Installed before the listener is created, so that all of its retry times come from the same
	// clock.
	agent_platform_scope platform(clock);
	m_server.stop();
	trovi_log_recorder log;
	auto l = listener(std::make_shared<user_event_filter_t>());
	l->follow_containers(&m_inspector.m_container_manager);
	const std::string failed = "Failed to connect to unix://" + m_server.path();
	l->subscribe();
	EXPECT_FALSE(l->subscribed());
	EXPECT_EQ(1u, log.count(failed));
	// One nanosecond short of the interval, subscribe() returns without an attempt, and the count
	// stays at 1. The next nanosecond reaches the interval exactly, and that is enough for a
	// second attempt.
	s_now_ns += containerd_events::s_table_retry_ns - 1;
	l->subscribe();
	EXPECT_EQ(1u, log.count(failed));
	s_now_ns += 1;
	l->subscribe();
	EXPECT_FALSE(l->subscribed());
	EXPECT_EQ(2u, log.count(failed));
}
