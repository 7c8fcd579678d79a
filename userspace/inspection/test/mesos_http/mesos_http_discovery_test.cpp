// Leader and Marathon discovery, the all-data fetch and the one-shot reads
// of a Mesos connection, against stand-in masters on loopback.
#include "mesos/marathon_http.h"
#include "mesos/mesos_http.h"

#include "fake_k8s_api.h"
#include "hostile_peer.h"
#include "recording_mesos_owner.h"
#include "test_files.h"
#include "test_peers.h"
#include "trovi_exception.h"
#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"

#include <json/value.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

namespace
{
constexpr int TIMEOUT_MS = 5000;
const std::string STATE = "/master/state.json";
// A leader lists at least one framework.
const std::string ONE_FRAMEWORK = "[{\"id\":\"x\",\"name\":\"other\",\"active\":true}]";

std::string standby(const std::string &leader)
{
	return http_sized_response("{\"frameworks\":[],\"leader\":\"" + leader + "\"}");
}

std::string leading(const std::string &frameworks)
{
	return http_sized_response("{\"frameworks\":" + frameworks + ",\"slaves\":[]}");
}

std::string address(const fake_k8s_api &api, const std::string &host = "127.0.0.1")
{
	return host + ":" + std::to_string(api.port());
}

std::string thrown_by(const std::function<void()> &f)
{
	try
	{
		f();
	}
	catch(const trovi_exception &e)
	{
		return e.what();
	}
	return "";
}
} // namespace

TEST(mesos_http_discovery, standby_leads_to_its_leader_with_credentials_only_where_trusted)
{
	const struct
	{
		const char *leader_host;
		bool credentials;
	} cases[] = {{"127.0.0.1", true}, {"127.0.0.2", false}};
	for(const auto &c : cases)
	{
		fake_k8s_api standby_master;
		fake_k8s_api leader("", "", c.leader_host);
		standby_master.answer(STATE, {standby("master@" + address(leader, c.leader_host))});
		leader.answer(STATE, {leading(ONE_FRAMEWORK)});
		recording_owner owner;
		owner.m_mesos = {"mu", "mp"};
		trovi_log_recorder log;
		mesos_http conn(owner, uri(standby_master.url("cu:cp@") + STATE), true, true,
		                TIMEOUT_MS, "tk");
		EXPECT_EQ(std::string("http://") + (c.credentials ? "mu:mp@" : "") +
		              address(leader, c.leader_host) + STATE,
		          conn.get_url().to_string(true));
		ASSERT_EQ(1u, leader.requests().size());
		const std::string head = leader.requests()[0].head;
		// A header of the caller's takes the place of libcurl's Basic line.
		EXPECT_EQ(c.credentials, head.find("\r\nAuthorization:") != std::string::npos)
		    << c.leader_host;
		// The token takes the place of the leader's credentials: one field.
		EXPECT_EQ(std::string::npos, conn.get_request().find("Authorization: Basic"))
		    << c.leader_host;
		EXPECT_EQ(c.credentials, head.find("Authorization: token=tk") != std::string::npos)
		    << c.leader_host;
		EXPECT_EQ(c.credentials, conn.get_request().find("token=tk") != std::string::npos);
		EXPECT_EQ(
		    c.credentials ? 0u : 1u,
		    log.count_starting("mesos_http: Mesos credentials not sent to leader [http://" +
		                       address(leader, c.leader_host)));
		EXPECT_EQ(0u, log.count("mp@"));
		EXPECT_EQ(0u, log.count("tk"));
	}
}

TEST(mesos_http_discovery, standby_failures)
{
	fake_k8s_api master;
	const std::string self = "master@" + address(master);
	const struct
	{
		std::string answer;
		bool follow;
		std::string thrown;
	} cases[] = {
	    {standby(self), false,
	     "mesos_http: Detected standby Mesos master: autodiscovery not enabled. Giving up "
	     "(will "
	     "retry)."},
	    {standby("nohost"), true,
	     "mesos_http: Unexpected leader entry format while detecting Mesos master: nohost"},
	    {standby("master@"), true,
	     "mesos_http: Unexpected leader entry format while detecting Mesos master: master@"},
	    {standby(self), true,
	     "mesos_http: Mesos master leader not discovered at [http://" + address(master) +
	         STATE + "] . Giving up temporarily ..."},
	    {http_sized_response("{\"frameworks\":[]}"), true,
	     "mesos_http: Unexpected condition while detecting Mesos master leader [http://" +
	         address(master) + STATE + "]: leader entry not found."},
	    {http_sized_response("{}"), true,
	     "mesos_http: Unexpected condition while detecting Mesos master: frameworks entry not "
	     "found."},
	    {http_sized_response("<html>"), true,
	     "mesos_http: Mesos master leader [http://" + address(master) + STATE +
	         "] detection failed: Invalid JSON ("},
	};
	for(const auto &c : cases)
	{
		master.answer(STATE, {c.answer});
		recording_owner owner;
		const std::string thrown = thrown_by(
		    [&] {
			    mesos_http(owner, uri(master.url() + STATE), c.follow, true, TIMEOUT_MS,
			               "");
		    });
		EXPECT_EQ(0u, thrown.find(c.thrown)) << thrown;
	}
}

TEST(mesos_http_discovery, masters_naming_each_other_end_after_the_hop_bound)
{
	fake_k8s_api a;
	fake_k8s_api b;
	a.answer(STATE, {standby("master@" + address(b))});
	b.answer(STATE, {standby("master@" + address(a))});
	recording_owner owner;
	const std::string thrown =
	    thrown_by([&] { mesos_http(owner, uri(a.url() + STATE), true, true, TIMEOUT_MS, ""); });
	EXPECT_NE(std::string::npos, thrown.find("too many redirects or leader hops")) << thrown;
	EXPECT_EQ(static_cast<size_t>(mesos_http::MAX_HOPS) + 1, a.count(STATE) + b.count(STATE));
}

TEST(mesos_http_discovery, marathon_framework_urls)
{
	// ORIGIN stands for the master's own address: the one origin (scheme, host
	// and port) the credentials may go to.
	const std::string here = "http://ORIGIN";
	const struct
	{
		const char *name;
		std::string frameworks;
		bool discover;
		std::vector<std::string> uris;
		const char *logged;
	} cases[] = {
	    {"first of two kept",
	     "[{\"id\":\"f1\",\"name\":\"marathon\",\"active\":true,\"webui_url\":\"" + here +
	         "\"},{\"id\":\"f2\",\"name\":\"marathon\",\"active\":true,\"hostname\":\"h2\"}]",
	     true,
	     {"http://ru:rp@ORIGIN"},
	     "mesos_http: Multiple marathon URIs discovered; only the first one (http://***:***@"
	     "ORIGIN) will have effect"},
	    {"host name gives port 8080, another port gets no credentials",
	     "[{\"id\":\"f\",\"name\":\"marathon\",\"active\":true,\"hostname\":\"127.0.0.1\"}]",
	     true,
	     {"http://127.0.0.1:8080"},
	     "mesos_http: Marathon credentials not sent to discovered [http://127.0.0.1:8080]"},
	    {"another scheme gets no credentials",
	     "[{\"id\":\"f\",\"name\":\"marathon\",\"active\":true,\"webui_url\":\"https://"
	     "ORIGIN\"}]",
	     true,
	     {"https://ORIGIN"},
	     "mesos_http: Marathon credentials not sent to discovered [https://ORIGIN]"},
	    {"another host gets no credentials",
	     "[{\"id\":\"f\",\"name\":\"marathon\",\"active\":true,\"hostname\":\"127.0.0.9\"}]",
	     true,
	     {"http://127.0.0.9:8080"},
	     "mesos_http: Marathon credentials not sent to discovered [http://127.0.0.9:8080]"},
	    {"other frameworks skipped",
	     "[{\"id\":\"c\",\"name\":\"chronos\",\"active\":true,\"webui_url\":\"" + here + "\"}]",
	     true,
	     {},
	     "mesos_http: Skipping non-Marathon framework URL detection chronos (c)"},
	    {"deactivated removes",
	     "[{\"id\":\"a\",\"name\":\"marathon\",\"active\":true,\"webui_url\":\"" + here +
	         "\"},{\"id\":\"b\",\"name\":\"marathon\",\"active\":false,\"webui_url\":\"" +
	         here + "\"}]",
	     true,
	     {},
	     "mesos_http: Mesos framework marathon (b) deactivated."},
	    {"discovery off",
	     "[{\"id\":\"f\",\"name\":\"marathon\",\"active\":true,\"webui_url\":\"" + here +
	         "\"}]",
	     false,
	     {},
	     "mesos_http: Marathon detection not enabled."},
	    {"marathon without address",
	     "[{\"id\":\"f\",\"name\":\"marathon\",\"active\":true}]",
	     true,
	     {},
	     "mesos_http: Can not obtain URL for Marathon framework."},
	};
	for(const auto &c : cases)
	{
		fake_k8s_api master;
		const auto at_origin = [&](std::string text)
		{
			for(size_t at = text.find("ORIGIN"); at != std::string::npos;
			    at = text.find("ORIGIN"))
			{
				text.replace(at, 6, address(master));
			}
			return text;
		};
		master.answer(STATE, {leading(at_origin(c.frameworks))});
		recording_owner owner;
		owner.m_marathon = {"ru", "rp"};
		trovi_log_recorder log;
		mesos_http conn(owner, uri(master.url() + STATE), true, c.discover, TIMEOUT_MS, "");
		std::vector<std::string> uris;
		for(const std::string &u : c.uris)
		{
			uris.push_back(at_origin(u));
		}
		EXPECT_EQ(uris, conn.get_marathon_uris()) << c.name;
		EXPECT_EQ(1u, log.count_starting(at_origin(c.logged))) << c.name;
		EXPECT_EQ(0u, log.count("rp@")) << c.name;
	}
}

TEST(mesos_http_discovery, deep_state_document_is_a_parse_failure)
{
	fake_k8s_api master;
	master.answer(STATE, {http_sized_response(tvx_test::hostile_http::deep_json(100000))});
	recording_owner owner;
	const std::string thrown = thrown_by(
	    [&] { mesos_http(owner, uri(master.url() + STATE), true, true, TIMEOUT_MS, ""); });
	EXPECT_EQ(0u, thrown.rfind("mesos_http: Mesos master leader [", 0)) << thrown;
	EXPECT_NE(std::string::npos, thrown.find("] detection failed: Invalid JSON (")) << thrown;
}

TEST(mesos_http_discovery, framework_without_text_id_stops_the_walk)
{
	fake_k8s_api master;
	master.answer(STATE, {leading("[{\"id\":7,\"name\":\"marathon\",\"active\":true}]")});
	recording_owner owner;
	EXPECT_EQ(
	    "mesos_http: Unexpected condition while detecting Marathon framework: ID entry "
	    "not found.",
	    thrown_by(
	        [&] { mesos_http(owner, uri(master.url() + STATE), true, true, TIMEOUT_MS, ""); }));
}

TEST(mesos_http_fetch, all_data_fetch_outcomes)
{
	const struct
	{
		const char *name;
		std::vector<std::string> answers;
		bool ok;
		bool connected;
		size_t deliveries;
		// Injected small; the body is counted as decoded.
		size_t max_data = mesos_http::MAX_DATA_SIZE;
		const char *logged = nullptr;
	} cases[] = {
	    {"document", {http_sized_response("{\"x\":1}")}, true, true, 1},
	    {"deep document is a parse failure",
	     {http_sized_response(tvx_test::hostile_http::deep_json(100000))},
	     true,
	     true,
	     0,
	     mesos_http::MAX_DATA_SIZE,
	     "mesos_http: Mesos or Marathon Invalid JSON received from ["},
	    {"deflate bomb past the bound",
	     {tvx_test::hostile_http::deflate_bomb(16 << 20)},
	     false,
	     false,
	     0,
	     1 << 20,
	     "mesos_http: response from ["},
	    {"not found", {http_sized_response("gone", 404, "Not Found")}, false, false, 0},
	    {"not json", {http_sized_response("<html>")}, true, true, 0},
	    {"redirect loop",
	     {"HTTP/1.1 302 Found\r\nLocation: /v2/groups\r\nContent-Length: 0\r\n\r\n"},
	     false,
	     false,
	     0},
	};
	for(const auto &c : cases)
	{
		fake_k8s_api api;
		api.answer("/v2/groups", c.answers);
		recording_owner owner;
		mesos_http conn(owner, uri(api.url() + "/v2/groups"), false, false, TIMEOUT_MS, "");
		conn.set_max_data(c.max_data);
		trovi_log_recorder log;
		EXPECT_EQ(c.ok, conn.get_all_data(&mesos_http_owner::parse_groups)) << c.name;
		if(c.logged != nullptr)
		{
			EXPECT_EQ(1u, log.count_starting(c.logged)) << c.name;
		}
		for(const auto &line : log.lines())
		{
			EXPECT_LT(line.first.size(), 4096u) << c.name;
		}
		EXPECT_EQ(c.connected, conn.is_connected()) << c.name;
		ASSERT_EQ(c.deliveries, owner.m_deliveries.size()) << c.name;
		if(c.deliveries == 1)
		{
			EXPECT_EQ("groups", owner.m_deliveries[0].receiver);
			EXPECT_EQ(1, (*owner.m_deliveries[0].json)["x"].asInt());
		}
		if(std::string(c.name) == "not found")
		{
			EXPECT_TRUE(log.lines().empty() ||
			            log.count_starting("mesos_http: Retrieving") ==
			                log.lines().size());
		}
	}
}

TEST(mesos_http_fetch, state_frameworks_outcomes)
{
	const std::string two = "[{\"id\":\"a\",\"name\":\"marathon\"},{\"id\":\"b\"}]";
	const struct
	{
		const char *name;
		std::string answer;
		size_t frameworks;
		std::string thrown_start;
	} cases[] = {
	    {"frameworks", leading(two), 2, ""},
	    {"none running", leading("[]"), 0, ""},
	    {"not json", http_sized_response("<html>"), 0,
	     "mesos_http: Mesos master leader detection failed in get_state_frameworks(): "
	     "Invalid JSON ("},
	    {"no frameworks entry", http_sized_response("{\"slaves\":[]}"), 0,
	     "mesos_http: Unexpected condition while detecting Mesos master: frameworks entry "
	     "not found."},
	    {"frameworks not a list", http_sized_response("{\"frameworks\":{}}"), 0,
	     "mesos_http: Unexpected condition while detecting Mesos master: frameworks entry "
	     "not found."},
	    // The master closes the connection without an answer.
	    {"no answer", "", 0, "mesos_http: Mesos master leader [http://"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		fake_k8s_api master;
		// The first answer serves the discovery of the constructor.
		master.answer(STATE, {leading(ONE_FRAMEWORK), c.answer});
		recording_owner owner;
		mesos_http conn(owner, uri(master.url("cu:cp@") + STATE), false, false, TIMEOUT_MS,
		                "");
		Json::Value frameworks;
		const std::string thrown =
		    thrown_by([&] { frameworks = conn.get_state_frameworks(); });
		EXPECT_LE(2u, master.requests().size());
		if(c.thrown_start.empty())
		{
			EXPECT_EQ("", thrown);
			ASSERT_TRUE(frameworks.isArray());
			ASSERT_EQ(c.frameworks, frameworks.size());
			if(c.frameworks == 2)
			{
				EXPECT_EQ("a", frameworks[0]["id"].asString());
				EXPECT_EQ("b", frameworks[1]["id"].asString());
			}
			continue;
		}
		EXPECT_EQ(c.thrown_start, thrown.substr(0, c.thrown_start.size())) << thrown;
		// The master's address is named without its credentials.
		EXPECT_EQ(std::string::npos, thrown.find("cp@"));
	}
}

TEST(mesos_http_fetch, task_labels_follow_the_latest_status)
{
	const std::string labels = "[{\"key\":\"k\",\"value\":\"v\"}]";
	const struct
	{
		const char *statuses;
		bool labelled;
	} cases[] = {
	    {"[{\"state\":\"TASK_RUNNING\",\"timestamp\":1},{\"state\":\"TASK_KILLED\","
	     "\"timestamp\":2}]",
	     false},
	    {"[{\"state\":\"TASK_KILLED\",\"timestamp\":1},{\"state\":\"TASK_RUNNING\","
	     "\"timestamp\":2}]",
	     true},
	    {"[{\"state\":\"TASK_RUNNING\",\"timestamp\":1}]", true},
	    {"[]", false},
	};
	for(const auto &c : cases)
	{
		fake_k8s_api api;
		api.answer(
		    "/master/tasks",
		    {http_sized_response("{\"tasks\":[{\"id\":\"other\",\"labels\":" + labels +
		                         ",\"statuses\":[{\"state\":\"TASK_RUNNING\","
		                         "\"timestamp\":5}]},{\"id\":\"t1\",\"labels\":" +
		                         labels + ",\"statuses\":" + c.statuses + "}]}")});
		recording_owner owner;
		mesos_http conn(owner, uri(api.url() + "/v2/x"), false, false, TIMEOUT_MS, "");
		const Json::Value found = conn.get_task_labels("t1");
		EXPECT_EQ(c.labelled, !found.empty()) << c.statuses;
		if(c.labelled)
		{
			EXPECT_EQ("v", found[0]["value"].asString());
		}
	}
}

TEST(mesos_http_tls, state_over_https_needs_a_trusted_master)
{
	tvx_test::temp_dir dir("mesos_http_tls");
	tvx_test::test_certs certs(dir.path());
	static std::string s_ca;
	s_ca = certs.ca_cert;
	trovi_platform_scope platform;
	platform.change([](libtrovi::trovi_platform &table)
	                { table.ca_bundle = [] { return s_ca.c_str(); }; });
	const struct
	{
		std::string cert, key;
		bool trusted;
	} cases[] = {{certs.leaf_cert, certs.leaf_key, true},
	             {certs.self_cert, certs.self_key, false}};
	for(const auto &c : cases)
	{
		fake_k8s_api master(c.cert, c.key);
		master.answer(STATE, {leading(ONE_FRAMEWORK)});
		recording_owner owner;
		const std::string thrown = thrown_by(
		    [&]
		    { mesos_http(owner, uri(master.url() + STATE), true, true, TIMEOUT_MS, ""); });
		if(c.trusted)
		{
			EXPECT_EQ("", thrown);
			EXPECT_EQ(1u, master.count(STATE));
		}
		else
		{
			EXPECT_EQ(0u, thrown.find("mesos_http: Mesos master leader [https://"))
			    << thrown;
			EXPECT_EQ(0u, master.count(STATE));
		}
	}
}

TEST(marathon_http, identity_from_the_info_document)
{
	const struct
	{
		const char *info;
		bool built;
		const char *id;
	} cases[] = {
	    {"{\"frameworkId\":\"fw-1\",\"name\":\"marathon\",\"version\":\"1.9\"}", true, "fw-1"},
	    {"{\"name\":\"marathon\"}", true, ""},
	    {"not json", false, nullptr},
	};
	for(const auto &c : cases)
	{
		fake_k8s_api api;
		api.answer("/v2/info", {http_sized_response(c.info)});
		api.answer("/v2/apps", {http_sized_response("{\"apps\":[]}")});
		recording_owner owner;
		trovi_log_recorder log;
		std::unique_ptr<marathon_http> conn;
		const std::string thrown = thrown_by(
		    [&]
		    {
			    conn.reset(new marathon_http(
			        owner, uri(api.url("ru:rp@") + "/v2/apps?embed=apps.tasks"), true,
			        TIMEOUT_MS, ""));
		    });
		ASSERT_EQ(1u, api.count("/v2/info")) << c.info;
		EXPECT_NE(std::string::npos,
		          api.requests().at(0).head.find("\r\nAuthorization: Basic cnU6cnA=\r\n"));
		if(!c.built)
		{
			EXPECT_EQ("Could not obtain Mesos Marathon framework information.", thrown);
			EXPECT_EQ(1u, log.count_starting("Error parsing framework info ("));
			// The document as masked and cut, with its size.
			EXPECT_EQ(1u, log.count("JSON:\n---\nnot json (8 bytes)\n---"));
			continue;
		}
		ASSERT_TRUE(conn) << thrown;
		EXPECT_EQ(c.id, conn->get_framework_id());
		EXPECT_EQ(0u,
		          conn->get_request().find("GET /v2/apps?embed=apps.tasks HTTP/1.1\r\n"));
		conn->set_parse_callback(&mesos_http_owner::set_marathon_apps_json);
		EXPECT_TRUE(conn->get_all_data(&mesos_http_owner::parse_apps));
		ASSERT_EQ(1u, owner.m_deliveries.size());
		EXPECT_EQ(c.id, owner.m_deliveries[0].framework_id);
		EXPECT_EQ(0u, log.count("rp@"));
	}
}

TEST(mesos_http_fetch, redirect_to_another_host_carries_no_credentials)
{
	fake_k8s_api other("", "", "127.0.0.2");
	other.answer("/v2/groups", {http_sized_response("{\"at\":\"other\"}")});
	fake_k8s_api home;
	home.answer("/v2/groups", {"HTTP/1.1 307 Moved\r\nLocation: " + other.url() +
	                           "/v2/groups\r\nContent-Length: 0\r\n\r\n"});
	recording_owner owner;
	mesos_http conn(owner, uri(home.url("u:secret@") + "/v2/groups"), false, false, TIMEOUT_MS,
	                "tk");
	EXPECT_TRUE(conn.get_all_data(&mesos_http_owner::parse_groups));
	ASSERT_EQ(1u, owner.m_deliveries.size());
	ASSERT_EQ(1u, other.requests().size());
	EXPECT_EQ(std::string::npos, other.requests()[0].head.find("\r\nAuthorization:"));
	EXPECT_EQ("", conn.get_url().get_user());
	EXPECT_NE(std::string::npos, home.requests().at(0).head.find("Authorization: token=tk"));
}
