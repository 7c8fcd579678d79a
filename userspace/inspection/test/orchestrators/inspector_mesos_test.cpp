// The inspector's Mesos side against stand-in masters: the address split,
// the request and collection cycle, and the client's replacement.
#include "capture/morv_codes.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "mesos/mesos.h"
#include "mesos/mesos_state.h"
#include "parser/trovi_parser.h"
#include "time_units.h"

#include "fake_k8s_api.h"
#include "trovi_clock_scope.h"
#include "trovi_log_lines.h"
#include "trovi_nodriver_inspector.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

namespace
{

// A master answering with frameworks is the leader.
const std::string s_state = R"({"frameworks":[{"id":"f","name":"x","active":true,"tasks":[]}],)"
                            R"("slaves":[{"id":"s1","hostname":"h1"}]})";

std::unique_ptr<fake_k8s_api> master()
{
	auto api = std::make_unique<fake_k8s_api>();
	api->answer(mesos::default_state_api, {http_sized_response(s_state)});
	return api;
}

// An address nobody serves: a stand-in's, once it is gone.
std::string unserved_url()
{
	fake_k8s_api gone;
	return gone.url();
}

class inspector_mesos_test : public ::testing::Test
{
protected:
	inspector_mesos_test() { trovi::s_mesos_last_request_s = 0; }
	~inspector_mesos_test() override { trovi::s_mesos_last_request_s = 0; }

	// update_mesos_state a watch period of event time apart until done holds.
	static bool pump(trovi &inspector, const std::function<bool()> &done, int steps = 400)
	{
		for(int i = 0; i < steps; i++)
		{
			inspector.m_last_event_ts += 2 * S;
			inspector.update_mesos_state();
			if(done())
			{
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}

	// As in live capture, where the queued documents are handed on as events,
	// not replayed: a Mesos client of the master at url.
	static void init_live(trovi &inspector, const std::string &url)
	{
		inspector.m_mode = MORV_MODE_LIVE;
		std::string entry = url;
		inspector.init_mesos_client(&entry);
	}

	trovi_log_lines m_log;
};

TEST_F(inspector_mesos_test, master_and_marathon_addresses)
{
	const auto m = master();
	fake_k8s_api marathon_api;
	marathon_api.answer(
	    "/v2/info",
	    {http_sized_response(R"({"frameworkId":"fm","name":"marathon","version":"1"})")});
	marathon_api.answer("/v2/groups",
	                    {http_sized_response(R"({"id":"/","apps":[],"groups":[]})")});
	marathon_api.answer("/v2/apps", {http_sized_response(R"({"apps":[]})")});
	const std::string marathon = marathon_api.url();
	struct row
	{
		std::string entry;
		std::vector<std::string> marathons;
	};
	for(const row &r : std::vector<row>{
	        {m->url() + "," + marathon, {marathon}},
	        {m->url(), {}},
	    })
	{
		trovi inspector;
		std::string entry = r.entry;
		inspector.init_mesos_client(&entry, true);
		EXPECT_EQ(m->url(), inspector.m_mesos_api_server) << r.entry;
		EXPECT_EQ(r.marathons, inspector.m_marathon_api_servers) << r.entry;
		ASSERT_NE(nullptr, inspector.m_mesos_client) << r.entry;
		EXPECT_EQ(r.marathons, inspector.m_mesos_client->marathon_uris()) << r.entry;
		EXPECT_TRUE(inspector.m_verbose_json);
		// A client in place stays; the entry is not read again.
		mesos *const client = inspector.m_mesos_client.get();
		std::string other = unserved_url();
		inspector.init_mesos_client(&other, false);
		EXPECT_EQ(client, inspector.m_mesos_client.get()) << r.entry;
		EXPECT_EQ(m->url(), inspector.m_mesos_api_server) << r.entry;
		EXPECT_FALSE(inspector.m_verbose_json);
	}
}

TEST_F(inspector_mesos_test, first_call_requests_then_collects_for_ten_seconds)
{
	const auto m = master();
	trovi_clock_scope clock(1000);
	trovi inspector;
	std::string entry = m->url();
	inspector.init_mesos_client(&entry);
	struct row
	{
		int64_t at_s;
		size_t requests;
		size_t collections;
	};
	for(const row &r :
	    std::vector<row>{{1000, 1, 0}, {1005, 1, 1}, {1010, 1, 2}, {1011, 2, 3}, {1015, 2, 4}})
	{
		clock.set(r.at_s);
		const bool got = inspector.get_mesos_data();
		if(r.collections == 0)
		{
			EXPECT_FALSE(got);
		}
		EXPECT_EQ(r.requests, m_log.count("Requesting Mesos data ...")) << r.at_s;
		EXPECT_EQ(r.collections, m_log.count("Collecting Mesos data ...")) << r.at_s;
	}
	EXPECT_EQ(1011, trovi::s_mesos_last_request_s);
	EXPECT_NE(nullptr, inspector.m_mesos_client);
}

TEST_F(inspector_mesos_test, collection_delivers_the_master_state)
{
	const auto m = master();
	trovi inspector;
	std::string entry = m->url();
	inspector.init_mesos_client(&entry);
	bool got = false;
	for(int i = 0; i < 200 && !got; i++)
	{
		got = inspector.get_mesos_data();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_TRUE(got);
	EXPECT_FALSE(m_log.contains("Mesos exception: "));
}

TEST_F(inspector_mesos_test, master_gone_then_back)
{
	auto m = master();
	trovi inspector;
	std::string entry = m->url();
	inspector.init_mesos_client(&entry);
	ASSERT_NE(nullptr, inspector.m_mesos_client);
	inspector.m_last_event_ts = 100 * S;
	// The streamed connection is up before the master goes.
	bool got = false;
	for(int i = 0; i < 200 && !got; i++)
	{
		got = inspector.get_mesos_data();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_TRUE(got);
	m.reset();
	ASSERT_TRUE(
	    pump(inspector, [&] { return m_log.contains("Mesos connection not active anymore"); }));
	EXPECT_EQ(trovi_logger::SEV_ERROR,
	          m_log.severity_of("Mesos connection not active anymore, retrying ..."));
	// The rebuild found no master: logged, and no client is left.
	EXPECT_EQ(nullptr, inspector.m_mesos_client);
	EXPECT_EQ(trovi_logger::SEV_ERROR, m_log.severity_of("Mesos exception: "));
	// Back, at the address the stand-in now has: a new client at the next period.
	m = master();
	inspector.m_mesos_api_server = m->url();
	inspector.m_last_event_ts += 2 * S;
	inspector.update_mesos_state();
	ASSERT_NE(nullptr, inspector.m_mesos_client);
	EXPECT_TRUE(inspector.m_mesos_client->is_alive());
}

TEST_F(inspector_mesos_test, failed_collection_rebuilds_at_once_and_then_once_per_period)
{
	auto m = master();
	trovi inspector;
	std::string entry = m->url();
	inspector.init_mesos_client(&entry);
	m.reset();
	// The request finds no master: the exception stays inside, the rebuild fails too.
	EXPECT_FALSE(inspector.get_mesos_data());
	EXPECT_EQ(nullptr, inspector.m_mesos_client);
	EXPECT_EQ(2u, m_log.count("Mesos exception: "));
	EXPECT_EQ(trovi_logger::SEV_ERROR, m_log.severity_of("Mesos exception: "));
	EXPECT_FALSE(inspector.get_mesos_data());
	inspector.m_last_event_ts = 100 * S;
	inspector.update_mesos_state();
	EXPECT_EQ(3u, m_log.count("Mesos exception: "));
	// Within one watch period nothing is tried again.
	inspector.m_last_event_ts += S / 2;
	inspector.update_mesos_state();
	EXPECT_EQ(3u, m_log.count("Mesos exception: "));
	inspector.m_last_event_ts += 2 * S;
	inspector.update_mesos_state();
	EXPECT_EQ(4u, m_log.count("Mesos exception: "));
	EXPECT_EQ(nullptr, inspector.m_mesos_client);
	EXPECT_FALSE(m_log.contains("Mesos connection not active anymore"));
}

TEST_F(inspector_mesos_test, a_client_never_built_is_built_at_the_next_period)
{
	const auto m = master();
	trovi inspector;
	inspector.m_mesos_api_server = m->url();
	inspector.m_last_event_ts = 100 * S;
	// Not yet a period past the start.
	inspector.m_mesos_last_watch_ns = 99 * S;
	inspector.update_mesos_state();
	EXPECT_EQ(nullptr, inspector.m_mesos_client);
	inspector.m_last_event_ts += 2 * S;
	inspector.update_mesos_state();
	ASSERT_NE(nullptr, inspector.m_mesos_client);
	EXPECT_FALSE(m_log.contains("Mesos connection not active anymore"));
	EXPECT_EQ(102 * S, inspector.m_mesos_last_watch_ns);
}

TEST_F(inspector_mesos_test, a_failed_first_build_throws_to_the_caller)
{
	// The layer above learns at set-up that the master cannot be reached.
	trovi inspector;
	std::string entry = unserved_url();
	EXPECT_ANY_THROW(inspector.init_mesos_client(&entry));
	EXPECT_EQ(nullptr, inspector.m_mesos_client);
	EXPECT_EQ(entry, inspector.m_mesos_api_server);
	EXPECT_FALSE(inspector.get_mesos_data());
}
} // namespace

// A collection that brought the master's state hands it on as one mesos
// event: the document without line ends, wrapped in its member.
TEST_F(inspector_mesos_test, collected_state_becomes_a_mesos_event)
{
	const auto m = master();
	trovi_nodriver_inspector live;
	init_live(*live, m->url());
	ASSERT_NE(nullptr, live->m_mesos_client);
	ASSERT_TRUE(pump(*live, [&] { return live->m_meta_event != nullptr; }));
	const size_t queued = live->m_mesos_client->get_state().get_capture().size();
	ASSERT_LT(0u, queued);
	std::vector<std::string> texts;
	trovi_evt *evt = nullptr;
	while(live->m_meta_event != nullptr && live->next(&evt) == MORV_SUCCESS)
	{
		ASSERT_EQ(270, evt->get_type());
		EXPECT_EQ(0u, evt->get_tid());
		texts.push_back(evt->get_param(0)->m_val);
	}
	ASSERT_EQ(queued, texts.size());
	EXPECT_TRUE(live->m_mesos_client->get_state().get_capture().empty());
	EXPECT_EQ(nullptr, live->m_meta_event_callback);
	Json::Value root;
	ASSERT_TRUE(Json::Reader().parse(texts[0], root)) << texts[0];
	EXPECT_EQ("f", root["mesos_state"]["frameworks"][0]["id"].asString()) << texts[0];
	for(const std::string &text : texts)
	{
		EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << text;
	}
}

TEST_F(inspector_mesos_test, queued_entries_are_wrapped_by_kind)
{
	struct row
	{
		int32_t kind;
		std::string data;
		std::string text;
	};
	const std::vector<row> rows = {
	    {0, "{\"a\":\r\n1}", R"({"mesos_state":{"a":1}})"},
	    {1, "{\"groups\":\n[]}\n", R"({"marathon_groups":{"groups":[]}})"},
	    {2, "{\"apps\":[]}", R"({"marathon_apps":{"apps":[]}})"},
	    {7, "{}", ""},
	};
	const auto m = master();
	trovi_nodriver_inspector live;
	init_live(*live, m->url());
	ASSERT_NE(nullptr, live->m_mesos_client);
	mesos_state_t::capture_list &queue = live->m_mesos_client->get_state().get_capture();
	queue.clear();
	for(const row &r : rows)
	{
		queue.push_back({static_cast<mesos_state_t::capture::kind_t>(r.kind), r.data});
	}
	live->m_parser->schedule_mesos_events();
	trovi_evt *evt = nullptr;
	for(const row &r : rows)
	{
		ASSERT_EQ(MORV_SUCCESS, live->next(&evt)) << r.kind;
		ASSERT_EQ(270, evt->get_type()) << r.kind;
		EXPECT_EQ(r.text, std::string(evt->get_param(0)->m_val)) << r.kind;
		EXPECT_EQ(r.text.size() + 1, evt->get_param(0)->m_len) << r.kind;
	}
	EXPECT_EQ(nullptr, live->m_meta_event);
	EXPECT_TRUE(queue.empty());
}

// A Marathon groups or apps document of apps labelled alike, the first app's
// id padded by pad, and its text as its capture event carries it.
struct marathon_document
{
	marathon_document(bool groups, int apps, size_t pad)
	{
		const char *member = groups ? "marathon_groups" : "marathon_apps";
		Json::Value copy(Json::objectValue);
		Json::Value &listed = document["apps"] = Json::Value(Json::arrayValue);
		Json::Value &copied = copy["apps"] = Json::Value(Json::arrayValue);
		for(int n = 0; n < apps; n++)
		{
			Json::Value app(Json::objectValue);
			app["id"] =
			    "/web-" + std::to_string(n) + std::string(n == 0 ? pad : 0, 'x');
			app["labels"]["team"] = "payments";
			copied.append(app);
			// What the copy leaves out.
			app["instances"] = 3;
			listed.append(app);
		}
		copy["frameworkId"] = "f";
		if(groups)
		{
			document["id"] = copy["id"] = "/";
		}
		Json::FastWriter writer;
		writer.omitEndingLineFeed();
		text = std::string("{\"") + member + "\":" + writer.write(copy) + "}";
	}

	Json::Value document{Json::objectValue};
	std::string text;
};

// A Marathon document is delivered as its text when that fits an event, up to
// the last byte; past it, it is refused naming the size that text would have
// had, and a text far past it is not kept meanwhile. The documents around it
// are delivered as they are.
TEST_F(inspector_mesos_test, marathon_documents_past_an_event_are_refused_by_size_unkept)
{
	struct row
	{
		bool groups;
		int apps;
		// The text's size, or 0 for the apps alone: labelled apps for ten events and more.
		size_t size;
	};
	std::vector<row> rows;
	for(bool groups : {true, false})
	{
		// The largest text an event carries with its NUL, the first past it,
		// and those about where the writer stops keeping the text.
		for(size_t size : {65534, 65535, 65551, 65552, 65553, 65554, 65555, 65556})
		{
			rows.push_back({groups, 1, size});
		}
		rows.push_back({groups, 20000, 0});
	}
	for(const row &r : rows)
	{
		m_log.clear();
		const size_t unpadded = marathon_document(r.groups, r.apps, 0).text.size();
		ASSERT_LE(unpadded, r.size == 0 ? unpadded : r.size);
		marathon_document doc(r.groups, r.apps, r.size == 0 ? 0 : r.size - unpadded);
		const size_t size = doc.text.size();
		const std::string at =
		    std::string(r.groups ? "groups " : "apps ") + std::to_string(size);
		if(r.size == 0)
		{
			ASSERT_LT(10u * UINT16_MAX, size);
		}
		const bool fits = size + 1 <= UINT16_MAX;

		const auto m = master();
		trovi_nodriver_inspector live;
		init_live(*live, m->url());
		ASSERT_NE(nullptr, live->m_mesos_client);
		mesos_state_t &state = live->m_mesos_client->get_state();
		ASSERT_TRUE(state.is_captured());
		mesos_state_t::capture_list &queue = state.get_capture();
		queue.clear();
		queue.push_back({mesos_state_t::capture::MARATHON_APPS, "{\"apps\":[]}"});
		if(r.groups)
		{
			state.parse_groups(std::move(doc.document), "f");
		}
		else
		{
			state.parse_apps(std::move(doc.document), "f");
		}
		queue.push_back({mesos_state_t::capture::MESOS_STATE, "{\"frameworks\":[]}"});
		ASSERT_EQ(3u, queue.size()) << at;
		if(r.size == 0)
		{
			// Nothing of its text is held past what one event could carry.
			EXPECT_GE(UINT16_MAX, queue[1].data.capacity()) << at;
		}

		live->m_parser->schedule_mesos_events();
		std::vector<std::string> delivered = {R"({"marathon_apps":{"apps":[]}})",
		                                      R"({"mesos_state":{"frameworks":[]}})"};
		if(fits)
		{
			delivered.insert(delivered.begin() + 1, doc.text);
		}
		trovi_evt *evt = nullptr;
		for(const std::string &text : delivered)
		{
			ASSERT_EQ(MORV_SUCCESS, live->next(&evt)) << at;
			ASSERT_EQ(270, evt->get_type()) << at;
			EXPECT_EQ(text, std::string(evt->get_param(0)->m_val)) << at;
			EXPECT_EQ(text.size() + 1, evt->get_param(0)->m_len) << at;
		}
		EXPECT_EQ(nullptr, live->m_meta_event) << at;
		EXPECT_TRUE(queue.empty()) << at;
		EXPECT_EQ(fits ? 0u : 1u, m_log.count("exceeds the event size limit")) << at;
		EXPECT_EQ(fits ? 0u : 1u,
		          m_log.count("Mesos capture document of " + std::to_string(size) +
		                      " bytes exceeds the event size limit; not written"))
		    << at;
	}
}
