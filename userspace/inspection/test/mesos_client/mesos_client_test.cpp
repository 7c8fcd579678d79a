/*
 * Drives a mesos client through fixed texts, replayed event documents and live fake HTTP servers,
 * and checks the resulting state, the errors thrown, the log lines and the number of requests
 * made. The small builders put together JSON text that the tests pass to the constructor, to the
 * set_*_json methods, to simulate_event, or to a fake server. In the live tests the constructor
 * does a first blocking fetch, send_data_request asks again, and collect_data is polled until it
 * returns true. Those polling loops are bounded, so a client that does not finish fails an
 * assertion instead of hanging. Where time matters, the fake clock is set before the client is
 * built, and request counts are compared with what construction already used.
 */
#include "mesos/mesos.h"
#include "mesos/mesos_http.h"

#include "fake_k8s_api.h"
#include "test_files.h"
#include "test_peers.h"
#include "thrown_message.h"
#include "trovi_clock_scope.h"
#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"

#include <json/value.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

namespace
{
// Default credentials, passed where a test wants neither the master nor Marathon to be given a
// user.
const mesos::credentials_t NONE;

// The arguments are pasted in unescaped, and tasks has to be the text of a whole JSON array,
// brackets included.
std::string framework(const std::string &id, const std::string &name, bool active,
                      const std::string &tasks = "[]")
{
	return "{\"id\":\"" + id + "\",\"name\":\"" + name +
	       "\",\"active\":" + (active ? "true" : "false") + ",\"tasks\":" + tasks + "}";
}

// The slave_id matches the one slave that state_doc lists. The "n-" prefix keeps name and id
// apart, so a log line such as "[marathon:n-t1,t1]" shows which is which.
std::string task(const std::string &id, const std::string &state)
{
	return "{\"id\":\"" + id + "\",\"name\":\"n-" + id + "\",\"state\":\"" + state +
	       "\",\"slave_id\":\"s1\",\"labels\":[]}";
}

// Takes the framework objects as comma-separated text without brackets; an empty string gives an
// empty array.
std::string state_doc(const std::string &frameworks)
{
	return "{\"frameworks\":[" + frameworks +
	       "],\"slaves\":[{\"id\":\"s1\",\"hostname\":\"h1\"}]}";
}

// The id fw-m ties the documents together: Marathon groups and apps are handed over under a
// framework id, and tests that use this state pass fw-m for it.
const std::string MARATHON_STATE = state_doc(framework("fw-m", "marathon", true));
// The smallest groups and apps documents the client accepts as a pair. They are non-empty texts,
// which the fixed-document constructor requires, but they hold no group or app.
const std::string GROUPS = "{\"id\":\"/\",\"apps\":[],\"groups\":[]}";
const std::string APPS = "{\"apps\":[]}";

// A Marathon framework's own answer to the client's discovery.
void answer_marathon_info(fake_k8s_api &marathon)
{
	// The frameworkId here has to be the id that the master's state gives the framework, fw-m,
	// since what is fetched from this server belongs to that framework.
	marathon.answer("/v2/info",
	                {http_sized_response(
	                    "{\"frameworkId\":\"fw-m\",\"name\":\"marathon\",\"version\":\"1\"}")});
}

// A master whose state names that framework and where its interface is.
void answer_state_naming(fake_k8s_api &master, const fake_k8s_api &marathon)
{
	// webui_url carries the fake server's own address, so a client given no Marathon address can
	// still find it. One answer is enough for several requests: the tests using it count more
	// requests than answers.
	master.answer(
	    mesos::default_state_api,
	    {http_sized_response(state_doc(
	        "{\"id\":\"fw-m\",\"name\":\"marathon\",\"active\":true,\"webui_url\":\"" +
	        marathon.url() + "\",\"tasks\":[]}"))});
}

mesos::json_ptr_t json(const std::string &text)
{
	return mesos_http::try_parse(text, "test");
}

// The empty master address is what selects capture replay. No server is contacted for the state;
// documents come in through simulate_event.
std::unique_ptr<mesos> replay_client(const mesos::uri_list_t &marathon = {})
{
	return std::unique_ptr<mesos>(
	    new mesos("", marathon, true, false, NONE, NONE, 5000, false, false));
}
} // namespace

TEST(mesos_client, empty_master_is_a_capture_replay_client)
{
	trovi_log_recorder log;
	// Two addresses, of which the first is kept. The second carries a password, so the last check
	// of this test shows that the warning about the dropped address does not print it.
	auto client = replay_client({"http://a:1", "http://u:secret@b:2"});
	EXPECT_EQ(1u, log.count_starting("Creating Mesos object for [capture replay]"));
	EXPECT_EQ(1u, log.count_starting("Multiple root marathon URIs configured; only the first "
	                                 "one (http://a:1) will have effect"));
	EXPECT_EQ(mesos::uri_list_t{"http://a:1"}, client->marathon_uris());
	EXPECT_TRUE(client->is_alive());
	EXPECT_FALSE(client->collect_data());
	EXPECT_FALSE(client->is_marathon_in_use());
	EXPECT_EQ(0u, log.count("secret"));
}

TEST(mesos_client, credentials_from_the_address_or_the_arguments)
{
	fake_k8s_api master;
	master.answer(mesos::default_state_api,
	              {http_sized_response(state_doc(framework("f", "x", true)))});
	// The user name decides. With an empty user in the argument the address wins, even though a
	// password was given: {"", "ignored"} yields au/ap. With a user present the argument wins over
	// the address: mu/mp.
	const struct
	{
		mesos::credentials_t argument;
		mesos::credentials_t expected;
	} cases[] = {{{"", "ignored"}, {"au", "ap"}}, {{"mu", "mp"}, {"mu", "mp"}}};
	for(const auto &c : cases)
	{
		mesos client(master.url("au:ap@"), {}, false, false, c.argument, NONE, 5000, false,
		             false);
		EXPECT_EQ(c.expected, client.get_mesos_credentials());
	}
}

TEST(mesos_client, live_master_state_is_fetched_then_streamed)
{
	fake_k8s_api master;
	const std::string first =
	    state_doc(framework("f", "x", true, "[" + task("t1", "TASK_RUNNING") + "]"));
	const std::string second =
	    state_doc(framework("f", "x", true, "[" + task("t2", "TASK_RUNNING") + "]"));
	// The first document is queued twice for the requests made during construction, after which t1
	// must be present. The request sent below then gets the second document, the only one that
	// holds t2.
	master.answer(
	    mesos::default_state_api,
	    {http_sized_response(first), http_sized_response(first), http_sized_response(second)});
	mesos client(master.url(), {}, true, false, NONE, NONE, 5000, false, false);
	ASSERT_EQ(1u, client.get_state().get_frameworks().size());
	EXPECT_EQ(1u, client.get_state().get_task_frameworks().count("t1"));
	client.send_data_request(false);
	bool consumed = false;
	// At most 200 tries of 10 ms, about two seconds, for the answer to arrive over the real
	// socket.
	for(int i = 0; i < 200 && !consumed; i++)
	{
		consumed = client.collect_data();
		if(!consumed)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	}
	ASSERT_TRUE(consumed);
	EXPECT_TRUE(client.is_alive());
	// The streamed document replaced the task, and the index lost the one gone.
	EXPECT_EQ(1u, client.get_state().get_task_frameworks().count("t2"));
	EXPECT_EQ(0u, client.get_state().get_task_frameworks().count("t1"));
}

TEST(mesos_client, waiting_state_blocks_requests)
{
	// Marathon counts as in use for fixed documents, and none arrived: the state waits.
	mesos client(MARATHON_STATE, "", "");
	EXPECT_FALSE(client.collect_data());
	// Asking for data while a state is waiting is quietly skipped rather than an error, and it
	// does not push the waiting state in: the framework list stays empty.
	EXPECT_EQ("", thrown_by([&] { client.send_data_request(true); }));
	EXPECT_TRUE(client.get_state().get_frameworks().empty());
}

TEST(mesos_client, fixed_documents_need_a_state_and_both_or_no_marathon_texts)
{
	EXPECT_EQ("Mesos state AND (both OR none [marathon apps and groups]) are needed",
	          thrown_by([] { mesos("", "", ""); }));
	// One Marathon text without the other is refused just like a missing state. The "{" case below
	// gets past this check because the text is not empty, and fails later, when it is parsed.
	EXPECT_EQ("Mesos state AND (both OR none [marathon apps and groups]) are needed",
	          thrown_by([] { mesos(MARATHON_STATE, GROUPS, ""); }));
	EXPECT_EQ("Could not create Mesos state JSON.", thrown_by([] { mesos("{", "", ""); }));
	mesos client(MARATHON_STATE, GROUPS, APPS);
	EXPECT_EQ(1u, client.get_state().get_frameworks().size());
}

TEST(mesos_client, stall_is_more_than_thirty_seconds)
{
	// Set before the client exists, so that the client's idle time counts from 1000.
	trovi_clock_scope clock(1000);
	mesos client(MARATHON_STATE, GROUPS, APPS);
	const struct
	{
		int64_t later_s;
		const char *thrown;
	} cases[] = {{30, ""},
	             {31, "Detected stalled Mesos connection (31.000000s). Reconnect "
	                  "attempt in next cycle ..."}};
	// Both steps use the same client. The one at 1030 reads nothing and must not restart the
	// count, or the one at 1031 would see one idle second instead of 31. Exactly 30 seconds is
	// still accepted.
	for(const auto &c : cases)
	{
		clock.set(1000 + c.later_s);
		EXPECT_EQ(c.thrown, thrown_by([&] { client.collect_data(); })) << c.later_s;
	}
}

TEST(mesos_client, groups_without_apps_is_a_discrepancy)
{
	mesos client(MARATHON_STATE, GROUPS, APPS);
	client.set_state_json(json(MARATHON_STATE), "");
	// Groups for fw-other come without apps, while fw-m gets both. One incomplete framework is
	// enough to make the whole step throw, and the message names the framework whose apps are
	// missing.
	client.set_marathon_groups_json(json(GROUPS), "fw-other");
	client.set_marathon_apps_json(json(APPS), "fw-m");
	client.set_marathon_groups_json(json(GROUPS), "fw-m");
	EXPECT_EQ("A discrepancy found between groups and apps (app json for framework [fw-other] "
	          "not found in json map).",
	          thrown_by([&] { client.collect_data(); }));
}

TEST(mesos_client, two_frameworks_in_one_step_ingest_the_state_once)
{
	mesos client(MARATHON_STATE, GROUPS, APPS);
	const std::string two =
	    state_doc(framework("fw-m", "marathon", true, "[" + task("t1", "TASK_RUNNING") + "]") +
	              "," + framework("fw-2", "marathon-user", true));
	trovi_log_recorder log;
	// One state is handed over, followed by groups and apps for two frameworks. If the state were
	// read once per framework, the line about adding task t1 would be logged twice.
	client.set_state_json(json(two), "");
	for(const char *id : {"fw-m", "fw-2"})
	{
		client.set_marathon_groups_json(json(GROUPS), id);
		client.set_marathon_apps_json(json(APPS), id);
	}
	EXPECT_TRUE(client.collect_data());
	EXPECT_EQ(1u, log.count_starting("Adding Mesos task: [marathon:n-t1,t1]"));
	EXPECT_EQ(1u, log.count_starting("Detected active Marathon framework fw-m"));
	EXPECT_EQ(1u, log.count_starting("Detected active Marathon framework fw-2"));
	EXPECT_EQ(2u, client.get_state().get_frameworks().size());
}

TEST(mesos_client, invalid_documents_make_the_next_step_throw)
{
	mesos client(MARATHON_STATE, GROUPS, APPS);
	// A null document stands for text that failed to parse. The setter itself does not throw; the
	// failure is remembered and raised by the next collect_data, which is where the caller handles
	// a reconnect.
	client.set_marathon_apps_json(nullptr, "fw-m");
	EXPECT_EQ("Detected JSON parsing error. Reconnect attempt in next cycle ...",
	          thrown_by([&] { client.collect_data(); }));
}

TEST(mesos_client, framework_checks_while_marathon_is_in_use)
{
	const struct
	{
		const char *state;
		const char *thrown;
	} cases[] = {
	    {"{}", "No Mesos frameworks entry found."},
	    {"{\"frameworks\":[]}",
	     "No Mesos frameworks found (possibly Mesos master HA migration)."},
	    {"{\"frameworks\":{}}", "Unexpected Mesos frameworks entry found (not an array)."},
	};
	mesos client(MARATHON_STATE, GROUPS, APPS);
	// Unlike a null document, a state with unusable frameworks is refused by set_state_json
	// itself, before any step is taken. The same client serves all the cases, so a refusal must
	// not change how the next document is judged.
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.thrown, thrown_by([&] { client.set_state_json(json(c.state), ""); }));
	}
}

TEST(mesos_client, replay_ingestion)
{
	// The expected framework count shows how much of a document was taken in. A framework whose id
	// is a number is skipped without an error while its neighbour is kept, hence 1, and text that
	// is not JSON is ignored without throwing.
	const struct
	{
		std::string document;
		const char *thrown;
		size_t frameworks;
	} cases[] = {
	    {"{\"mesos_state\":{\"frameworks\":[]}}",
	     "No Mesos frameworks found (possibly Mesos master HA migration, will retry).", 0},
	    {"{\"mesos_state\":{}}", "No Mesos frameworks entry found in state.", 0},
	    {"{\"mesos_state\":{\"frameworks\":1}}",
	     "Mesos frameworks entry found but not a JSON array.", 0},
	    // Apps come before the state: a bad apps member keeps the state out.
	    {"{\"mesos_state\":" + MARATHON_STATE + ",\"marathon_apps\":{\"apps\":[]}}",
	     "Framework ID for Marathon apps not found during event simulation.", 0},
	    {"{\"marathon_groups\":{\"id\":\"/\",\"frameworkId\":7}}",
	     "Framework ID for Marathon groups not found during event simulation.", 0},
	    {"{\"mesos_state\":" +
	         state_doc(framework("a", "x", true) + "," +
	                   "{\"id\":3,\"name\":\"numeric\",\"active\":true}") +
	         "}",
	     "", 1},
	    {"not json", "", 0},
	};
	for(const auto &c : cases)
	{
		// A new client for each case, so that a framework read in one case cannot be counted in
		// the next.
		auto client = replay_client();
		EXPECT_EQ(c.thrown, thrown_by([&] { client->simulate_event(c.document); }))
		    << c.document;
		EXPECT_EQ(c.frameworks, client->get_state().get_frameworks().size()) << c.document;
	}
}

TEST(mesos_client, activation_changes_are_logged_once)
{
	auto client = replay_client();
	trovi_log_recorder log;
	const std::string keep = framework("k", "keep", true);
	const std::string active =
	    "{\"mesos_state\":" + state_doc(keep + "," + framework("f", "x", true)) + "}";
	const std::string inactive =
	    "{\"mesos_state\":" + state_doc(keep + "," + framework("f", "x", false)) + "}";
	// Traced over the four documents: the first reports keep and x as new, the second reports x
	// deactivated, the third changes nothing and logs nothing, and the fourth reports x again.
	// That gives two activations and one deactivation for x, and one line for keep, which stays
	// active throughout.
	for(const std::string *doc : {&active, &inactive, &inactive, &active})
	{
		client->simulate_event(*doc);
	}
	EXPECT_EQ(1u, log.count_starting("Mesos framework deactivated: x[f]"));
	EXPECT_EQ(2u, log.count_starting("New or activated Mesos framework detected: x [f]"));
	EXPECT_EQ(1u, log.count_starting("New or activated Mesos framework detected: keep [k]"));
}

TEST(mesos_client, task_index_keeps_only_tasks_a_framework_holds)
{
	auto client = replay_client();
	client->simulate_event("{\"mesos_state\":" +
	                       state_doc(framework("f", "x", true,
	                                           "[" + task("t1", "TASK_RUNNING") + "," +
	                                               task("t2", "TASK_RUNNING") + "]")) +
	                       "}");
	EXPECT_EQ(2u, client->get_state().get_task_frameworks().size());
	// The same two tasks again, but t1 is now killed. A framework does not hold on to a killed
	// task, so the index must drop from two entries to one, although the document still lists t1.
	client->simulate_event("{\"mesos_state\":" +
	                       state_doc(framework("f", "x", true,
	                                           "[" + task("t1", "TASK_KILLED") + "," +
	                                               task("t2", "TASK_RUNNING") + "]")) +
	                       "}");
	EXPECT_EQ(1u, client->get_state().get_task_frameworks().size());
	EXPECT_EQ(1u, client->get_state().get_task_frameworks().count("t2"));
}

TEST(mesos_client, capture_keeps_a_reduced_copy)
{
	fake_k8s_api master;
	// Has a member the client has no use for, a finished task and no slaves, so the copy can be
	// checked both for what it leaves out and for what it keeps.
	const std::string doc =
	    "{\"frameworks\":[{\"id\":\"f\",\"name\":\"x\",\"active\":true,\"secret_member\":1,"
	    "\"tasks\":[" +
	    task("t1", "TASK_FINISHED") + "]}]}";
	master.answer(mesos::default_state_api, {http_sized_response(doc)});
	// The last argument but one turns capturing on; the other tests that use this constructor pass
	// false there.
	mesos client(master.url(), {}, false, false, NONE, NONE, 5000, true, false);
	ASSERT_EQ(1u, client.get_state().get_capture().size());
	const auto &entry = client.get_state().get_capture().front();
	EXPECT_EQ(mesos_state_t::capture::MESOS_STATE, entry.kind);
	const auto captured = json(entry.data);
	ASSERT_TRUE(captured);
	EXPECT_FALSE(captured->isMember("slaves"));
	EXPECT_FALSE((*captured)["frameworks"][0].isMember("secret_member"));
	// The copy is made of the document, not of the resulting state, so a finished task is still in
	// it.
	EXPECT_EQ("TASK_FINISHED", (*captured)["frameworks"][0]["tasks"][0]["state"].asString());
	// isNull also holds for a member that is absent, so this accepts a hostname that was left out
	// as well as one written as null.
	EXPECT_TRUE((*captured)["frameworks"][0]["hostname"].isNull());
}

TEST(mesos_client, discovered_marathon_is_fetched_and_streamed)
{
	fake_k8s_api marathon;
	answer_marathon_info(marathon);
	marathon.answer("/v2/groups", {http_sized_response(GROUPS)});
	marathon.answer("/v2/apps", {http_sized_response(APPS)});
	fake_k8s_api master;
	answer_state_naming(master, marathon);
	// The address list is empty, so the Marathon address can come only from webui_url in the
	// master's state.
	mesos client(master.url(), {}, true, false, NONE, NONE, 5000, false, false);
	EXPECT_EQ(mesos::uri_list_t{marathon.url()}, client.marathon_uris());
	EXPECT_TRUE(client.is_marathon_in_use());
	EXPECT_EQ(marathon.url(), client.get_state().get_marathon_uri());
	EXPECT_EQ(2u, marathon.count("/v2/info"));
	client.send_data_request(false);
	bool consumed = false;
	for(int i = 0; i < 200 && !consumed; i++)
	{
		consumed = client.collect_data();
		if(!consumed)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	}
	EXPECT_TRUE(consumed);
	EXPECT_TRUE(client.is_alive());
	// One request from the blocking fetch of the start and one from send_data_request. The apps
	// path below is counted with its query, which asks for the tasks to be embedded.
	EXPECT_EQ(2u, marathon.count("/v2/groups"));
	EXPECT_EQ(2u, marathon.count("/v2/apps?embed=apps.tasks"));
}

TEST(mesos_client, an_answer_read_over_steps_past_the_stall_time_holds_back_requests)
{
	std::string apps;
	// Enough apps that, with no time allowed per step, reading them takes several collect_data
	// calls.
	for(int a = 0; a < 5000; a++)
	{
		apps += std::string(a == 0 ? "" : ",") + "{\"id\":\"/g/web-" + std::to_string(a) +
		        "\",\"instances\":1,\"labels\":{\"tier\":\"web\"},\"tasks\":[]}";
	}
	fake_k8s_api marathon;
	answer_marathon_info(marathon);
	// The group /g arrives without apps, so the 5,000 counted at the end of a round can only have
	// come from the apps answer.
	marathon.answer("/v2/groups",
	                {http_sized_response("{\"id\":\"/\",\"groups\":[{\"id\":\"/g\"}]}")});
	marathon.answer("/v2/apps", {http_sized_response("{\"apps\":[" + apps + "]}")});
	fake_k8s_api master;
	answer_state_naming(master, marathon);
	trovi_clock_scope clock(1000);
	int64_t now = 1000;
	mesos client(master.url(), {}, true, false, NONE, NONE, 5000, false, false);
	// No time per step: the apps answer takes one step per run of apps.
	client.set_slice_ms(0);
	const std::string apps_path = "/v2/apps?embed=apps.tasks";
	for(int round = 1; round <= 2; round++)
	{
		client.send_data_request(false);
		// The answer on its way before the clock runs: only its reading is timed.
		for(int waits = 0; waits < 200 && marathon.count(apps_path) < size_t(1 + round);
		    waits++)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		int steps = 0;
		bool consumed = false;
		for(; steps < 500 && !consumed; steps++)
		{
			// Ten seconds a step: more than the stall time passes while the answer is
			// read.
			clock.set(now += 10);
			ASSERT_EQ("", thrown_by([&] { consumed = client.collect_data(); }))
			    << "round " << round << ", step " << steps;
			if(!consumed)
			{
				// Asks nothing while the answer is still being read.
				client.send_data_request(false);
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
		}
		ASSERT_TRUE(consumed) << round;
		// At least five steps of ten seconds, so 50 seconds pass during the reading. That is
		// beyond the 30-second stall limit, without which the round would prove nothing.
		EXPECT_LT(4, steps) << round;
		// The blocking fetch of the start, then one request a round.
		EXPECT_EQ(static_cast<size_t>(1 + round), marathon.count(apps_path)) << round;
		ASSERT_TRUE(client.get_state().get_group("/g")) << round;
		EXPECT_EQ(5000u, client.get_state().get_group("/g")->get_apps().size()) << round;
	}
}

// A Marathon answer that promises more than it sends and stalls holds the
// client no longer than the time an answer has: its connection is ended
// with one warning and the next request goes out, answered this time.
TEST(mesos_client, an_answer_that_stalls_half_way_is_ended_at_its_deadline)
{
	fake_k8s_api marathon;
	answer_marathon_info(marathon);
	marathon.answer("/v2/groups", {http_sized_response(GROUPS)});
	// Promises 50,000,000 bytes but sends little more than one MiB, all of it a valid beginning of
	// JSON, so the answer can be ended neither as complete nor as malformed.
	const std::string liar = "HTTP/1.1 200 OK\r\nContent-Length: 50000000\r\n\r\n{\"apps\":[" +
	                         std::string(1 << 20, ' ');
	// The start's blocking fetch, the liar, then answers.
	marathon.answer("/v2/apps", {http_sized_response(APPS), liar, http_sized_response(APPS)});
	fake_k8s_api master;
	answer_state_naming(master, marathon);
	trovi_clock_scope clock(1000);
	int64_t now = 1000;
	mesos client(master.url(), {}, true, false, NONE, NONE, 5000, false, false);
	// Taken after construction, so that the requests of the start do not count as requests of the
	// test.
	const size_t fetched = master.count(mesos::default_state_api);
	trovi_log_recorder log;
	const std::string apps_path = "/v2/apps?embed=apps.tasks";
	const std::string ended = "did not arrive within 30 s";
	client.send_data_request(false);
	bool consumed = false;
	int steps = 0;
	for(; steps < 100 && !consumed; steps++)
	{
		// Each step waits for what the peers sent, then five seconds pass.
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		clock.set(now += 5);
		consumed = client.collect_data();
		if(!consumed)
		{
			client.send_data_request(false);
		}
		// Before the deadline the answer is waited for: no second request.
		if(now - 1000 < mesos_http::ANSWER_S)
		{
			ASSERT_EQ(0u, log.count_starting("mesos_http: The answer of [")) << steps;
			ASSERT_EQ(2u, marathon.count(apps_path)) << steps;
		}
	}
	ASSERT_TRUE(consumed) << log.count(ended);
	EXPECT_EQ(1u, log.count(ended));
	// The blocking fetch, the stalled request and the one that replaced it.
	EXPECT_EQ(3u, marathon.count(apps_path));
	// The master is asked again too: the round begins anew.
	EXPECT_EQ(fetched + 2, master.count(mesos::default_state_api));
	// Ended at the first step past the deadline, answered at the next few.
	EXPECT_GE(10, steps);
}

TEST(mesos_client, a_master_answer_still_coming_or_being_read_holds_back_the_next_request)
{
	std::string tasks;
	for(int t = 0; t < 5000; t++)
	{
		tasks += (t == 0 ? "" : ",") + task("t" + std::to_string(t), "TASK_RUNNING");
	}
	const struct
	{
		const char *name;
		size_t tasks;
		// Answers wait this many steps before the master writes them.
		int held_steps;
	} cases[] = {{"slow", 1, 20}, {"large", 5000, 0}};
	// The two cases reach the same rule by different routes: in "slow" the answer has not come
	// yet, in "large" it has come but takes many steps to read. Neither state may let a second
	// request out.
	for(const auto &c : cases)
	{
		fake_k8s_api master;
		const std::string doc = state_doc(framework(
		    "f", "x", true,
		    c.tasks == 1 ? "[" + task("t0", "TASK_RUNNING") + "]" : "[" + tasks + "]"));
		master.answer(mesos::default_state_api, {http_sized_response(doc)});
		mesos client(master.url(), {}, true, false, NONE, NONE, 5000, false, false);
		// No time per step: a large answer takes one step per piece received.
		client.set_slice_ms(0);
		// What the start fetched, blocking.
		const size_t fetched = master.count(mesos::default_state_api);
		for(int round = 1; round <= 2; round++)
		{
			if(c.held_steps > 0)
			{
				// Held before the request goes out; otherwise the answer could be written before
				// the first step.
				master.hold(mesos::default_state_api);
			}
			client.send_data_request(false);
			int steps = 0;
			bool consumed = false;
			for(; steps < 2000 && !consumed; steps++)
			{
				// In the large case this is step 0 and nothing is held, so the release has no
				// effect on it.
				if(steps == c.held_steps)
				{
					master.release(mesos::default_state_api);
				}
				ASSERT_EQ("", thrown_by([&] { consumed = client.collect_data(); }))
				    << c.name << ", round " << round << ", step " << steps;
				if(!consumed)
				{
					// Asks nothing while the answer is still to come or being
					// read.
					client.send_data_request(false);
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
				}
				// One request at a time.
				ASSERT_GE(fetched + static_cast<size_t>(round),
				          master.count(mesos::default_state_api))
				    << c.name << ", round " << round << ", step " << steps;
			}
			ASSERT_TRUE(consumed) << c.name << ", round " << round;
			// The slow answer is released just before the 21st call, so at least 21 steps must
			// have been taken. Fewer would mean that something other than the held answer was
			// consumed.
			EXPECT_LT(c.held_steps, steps) << c.name << ", round " << round;
			EXPECT_EQ(fetched + static_cast<size_t>(round),
			          master.count(mesos::default_state_api))
			    << c.name << ", round " << round;
			ASSERT_EQ(1u, client.get_state().get_frameworks().size()) << c.name;
			EXPECT_EQ(c.tasks,
			          client.get_state().get_frameworks().front().get_tasks().size())
			    << c.name;
			EXPECT_EQ(c.tasks, client.get_state().get_task_frameworks().size())
			    << c.name;
		}
	}
}

TEST(mesos_client, a_master_answer_read_over_steps_past_the_stall_time_is_no_stall)
{
	fake_k8s_api marathon;
	answer_marathon_info(marathon);
	marathon.answer("/v2/groups", {http_sized_response(GROUPS)});
	marathon.answer("/v2/apps", {http_sized_response(APPS)});
	std::string tasks;
	for(int t = 0; t < 12000; t++)
	{
		// A comma goes before every task, and substr(1) below drops the first one.
		tasks += "," + task("t" + std::to_string(t), "TASK_RUNNING");
	}
	fake_k8s_api master;
	master.answer(
	    mesos::default_state_api,
	    {http_sized_response(state_doc(
	        "{\"id\":\"fw-m\",\"name\":\"marathon\",\"active\":true,\"webui_url\":\"" +
	        marathon.url() + "\",\"tasks\":[" + tasks.substr(1) + "]}"))});
	trovi_clock_scope clock(1000);
	int64_t now = 1000;
	mesos client(master.url(), {}, true, false, NONE, NONE, 5000, false, false);
	// No time per step: the master's answer takes one step per piece received.
	client.set_slice_ms(0);
	// The first round puts the documents in the state; the second is timed from it.
	for(int round = 1; round <= 2; round++)
	{
		// Read before the request is sent, so that a larger value later means this round's answer
		// has been written out in full.
		const size_t answered = master.answered(mesos::default_state_api);
		client.send_data_request(false);
		int steps = 0;
		int timed = 0;
		bool consumed = false;
		for(; steps < 5000 && !consumed; steps++)
		{
			// Ten seconds a step once the whole answer is in the socket, so that
			// every timed step reads on in it: more than the stall time passes while
			// it is read. Before, a loaded machine's writer could leave steps that
			// receive nothing, which do count toward a stall.
			if(master.answered(mesos::default_state_api) > answered)
			{
				clock.set(now += 10);
				timed++;
			}
			ASSERT_EQ("", thrown_by([&] { consumed = client.collect_data(); }))
			    << "round " << round << ", step " << steps;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		ASSERT_TRUE(consumed) << round;
		// Longer than the stall time.
		EXPECT_LT(3, timed) << round;
		EXPECT_EQ(12000u, client.get_state().get_task_frameworks().size()) << round;
	}
}

TEST(mesos_client, enterprise_login_token_reaches_every_request)
{
	tvx_test::temp_dir dir("mesos_client_login");
	tvx_test::test_certs certs(dir.path());
	// Static because the function put in the platform table is a plain pointer: its lambda can
	// capture nothing, and the text that c_str points to has to outlive the call.
	static std::string s_ca;
	s_ca = certs.ca_cert;
	trovi_platform_scope platform;
	platform.change([](libtrovi::trovi_platform &table)
	                { table.ca_bundle = [] { return s_ca.c_str(); }; });
	// The login server speaks TLS with the test certificate, so the CA bundle has to be replaced
	// before the client is built.
	fake_k8s_api login(certs.leaf_cert, certs.leaf_key);
	login.answer("/acs/api/v1/auth/login", {http_sized_response("{\"token\":\"tok-9\"}")});
	fake_k8s_api master;
	master.answer(mesos::default_state_api,
	              {http_sized_response(state_doc(framework("f", "x", true)))});
	trovi_log_recorder log;
	// A different constructor from the other tests: one pair of credentials, and the login address
	// as the last argument. The login happens during construction.
	mesos client(master.url(), {}, false, false, {"admin", "pw"}, 5000, false, false,
	             "127.0.0.1:" + std::to_string(login.port()));
	ASSERT_EQ(1u, login.count("/acs/api/v1/auth/login"));
	// Without this the loop below would pass on an empty list.
	ASSERT_FALSE(master.requests().empty());
	for(const auto &request : master.requests())
	{
		EXPECT_NE(std::string::npos,
		          request.head.find("\r\nAuthorization: token=tok-9\r\n"));
	}
	// The user and password are spent on the login. What the client carries afterwards is the
	// token, so no master credentials are left to read back.
	EXPECT_TRUE(client.get_mesos_credentials().first.empty());
	client.send_data_request(false);
	EXPECT_EQ(0u, log.count("tok-9"));
	EXPECT_EQ(0u, log.count("pw"));
}

namespace
{
// The platform table takes a plain function pointer, so the real poll and the number of failures
// left are kept here, outside the function.
int (*s_real_poll)(pollfd *, unsigned long, int) = nullptr;
int s_failing_polls = 0;

// Fails as many calls as s_failing_polls says, then passes calls on to the real poll. s_real_poll
// has to be set before this function is installed.
int failing_poll(pollfd *fds, unsigned long count, int timeout_ms)
{
	if(s_failing_polls > 0)
	{
		--s_failing_polls;
		errno = EINVAL;
		return -1;
	}
	return s_real_poll(fds, count, timeout_ms);
}
} // namespace

// A connection the collector dropped, still open and with its request
// unanswered, owes nothing more: the next step asks the master again.
TEST(mesos_client, a_connection_the_collector_dropped_is_asked_again)
{
	fake_k8s_api master;
	master.answer(mesos::default_state_api,
	              {http_sized_response(state_doc(framework("f", "x", true)))});
	mesos client(master.url(), {}, true, false, NONE, NONE, 5000, false, false);
	const size_t fetched = master.count(mesos::default_state_api);
	client.send_data_request(false);
	{
		trovi_platform_scope platform;
		// Read before the table is changed; afterwards it would be failing_poll itself, which
		// would then call itself without end.
		s_real_poll = libtrovi::get_platform()->poll;
		s_failing_polls = 1;
		platform.change([](libtrovi::trovi_platform &table) { table.poll = failing_poll; });
		// The collector's poll fails: it drops every connection.
		EXPECT_EQ("", thrown_by([&] { EXPECT_FALSE(client.collect_data()); }));
		// The counter is back at zero, so the step really did poll and met the failure.
		ASSERT_EQ(0, s_failing_polls);
	}
	client.send_data_request(false);
	// The request reaches the master; the wait is bounded only for a client
	// that never sends it.
	for(int i = 0; i < 1000 && master.count(mesos::default_state_api) < fetched + 2; i++)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	// Two requests beyond those of the start: the one whose connection was dropped and the one
	// sent after it. If the dropped one still counted as outstanding, the second would be held
	// back and the count would stop at one.
	EXPECT_EQ(fetched + 2, master.count(mesos::default_state_api));
}
