// The inspector's Kubernetes side against the stand-in API server: the TLS
// entry, version and extension detection, the watch paced by event time and
// the node-name check.
#include "capture/morv_capture.h"
#include "capture/morv_codes.h"
#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "inspector/trovi.h"
#include "k8s/api/k8s.h"
#include "logger/trovi_logger.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_writer.h"
#include "time_units.h"

#include "fake_k8s_api.h"
#include "test_files.h"
#include "test_peers.h"
#include "trovi_log_lines.h"
#include "trovi_nodriver_inspector.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

namespace
{

// Builds a v1 List reply body. The items go in unchanged, so several of them must already be
// joined by commas, and an empty string gives a valid list without entries.
std::string list_of(const std::string &items)
{
	return R"({"kind":"List","apiVersion":"v1","items":[)" + items + "]}\n";
}

// The argument is pasted in as raw JSON, so the caller also chooses its type: `["v1"]` makes a
// proper version array, while `{"v1":true}` makes the unusable reply of the retry test.
std::string versions(const std::string &list)
{
	return http_sized_response(R"({"kind":"APIVersions","versions":)" + list + "}\n");
}

const std::string s_ext_path = "/apis/apps/v1";

// Each test gets its own directory, log collector and exception count. The component table belongs
// to k8s itself and outlives an inspector, so it is cleared before and after each test; tests that
// build several clients in a loop clear it again per row.
class inspector_k8s_test : public ::testing::Test
{
protected:
	inspector_k8s_test() : m_dir("inspector_k8s") { k8s::m_components.clear(); }
	~inspector_k8s_test() override { k8s::m_components.clear(); }

	// One node "n1", empty lists of every other kind.
	static void serve_cluster(fake_k8s_api &api)
	{
		// The single node is what the tests wait for with count(K8S_NODE) == 1, and its name is
		// the one node_name_check compares with.
		api.answer("/api/v1/nodes",
		           {http_sized_response(list_of(
		               R"({"kind":"Node","metadata":{"name":"n1","uid":"node-1"},
		               "status":{"addresses":[{"address":"10.0.0.1"}]}})"))});
		// The three apps/v1 kinds are served even when a test reports them as not offered, so
		// whether the client creates them depends on the detection alone.
		for(const char *path :
		    {"/api/v1/namespaces", "/api/v1/pods", "/api/v1/replicationcontrollers",
		     "/api/v1/services", "/api/v1/events", "/apis/apps/v1/replicasets",
		     "/apis/apps/v1/daemonsets", "/apis/apps/v1/deployments"})
		{
			api.answer(path, {http_sized_response(list_of(""))});
		}
	}

	// Calls update_k8s_state, a second of event time apart, until done holds;
	// bounded so that a fault fails instead of hanging. Exceptions are counted.
	bool pump(trovi &inspector, const std::function<bool()> &done, int steps = 800)
	{
		for(int i = 0; i < steps; i++)
		{
			// Event time paces the watch, so it has to be moved by hand. Each step adds 2 s.
			inspector.m_last_event_ts += 2 * S;
			try
			{
				inspector.update_k8s_state();
			}
			catch(const trovi_exception &)
			{
				// The exception must not leave the loop: a failed node-name check or a refused
				// certificate throws while the test is still waiting. The count keeps growing over
				// several pumps, so a test that compares it resets it per row.
				m_thrown++;
			}
			// Checked even when the update threw, since the same call may have brought what is
			// waited for, as when the node arrives but its name does not match.
			if(done())
			{
				return true;
			}
			// Event time jumps, but the replies travel over a real socket and need real time.
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return false;
	}

	// The client is built at once, as after a detection.
	void start_client(trovi &inspector, const fake_k8s_api &api, std::string *node_name)
	{
		// The two flags take the place of the /api and extension requests. Without them
		// init_k8s_client only begins a detection and leaves the client null, as
		// version_detection_restarts_until_v1 shows.
		inspector.m_k8s_api_detected = true;
		inspector.m_k8s_ext_detect_done = true;
		inspector.init_k8s_client(new std::string(api.url()), nullptr, node_name);
		// A fatal assertion returns without a value, so this helper has to stay void.
		ASSERT_NE(nullptr, inspector.m_k8s_client);
	}

	tvx_test::temp_dir m_dir;
	// Lines pile up over a test, so loops that count lines or look for missing ones clear it for
	// each row.
	trovi_log_lines m_log;
	int m_thrown = 0;
};

// An entry reads as certificate, key, optional `#password` and optional CA, split at colons; the
// path of a token file stands alone. The test writes no .pem files, so init_k8s_ssl has to take
// those names without opening them.
TEST_F(inspector_k8s_test, tls_entries)
{
	const std::string token_file = m_dir.path() + "/tok";
	tvx_test::write_file(token_file, "s3cr3t-token\n");
	struct row
	{
		std::string entry;
		std::string cert, key, password, ca;
		bool token;
	};
	// In the first row `c.pem:k.pem#pw:ca.pem` gives certificate c.pem, key k.pem, password pw and
	// CA ca.pem. In the fourth row the password is left out and the CA still lands in its own
	// field.
	for(const row &r : std::vector<row>{
	        {"c.pem:k.pem#pw:ca.pem", "c.pem", "k.pem", "pw", "ca.pem", false},
	        {"c.pem:k.pem#pw", "c.pem", "k.pem", "pw", "", false},
	        {"c.pem:k.pem", "c.pem", "k.pem", "", "", false},
	        {"c.pem:k.pem:ca.pem", "c.pem", "k.pem", "", "ca.pem", false},
	        {token_file, "", "", "", "", true},
	    })
	{
		m_log.clear();
		trovi inspector;
		inspector.init_k8s_ssl(&r.entry);
		// A token entry yields a TLS object too, with empty certificate and key names. The
		// assertion also guards the dereference below.
		ASSERT_NE(nullptr, inspector.m_k8s_ssl) << r.entry;
		const trovi_ssl &ssl = *inspector.m_k8s_ssl;
		EXPECT_EQ(r.cert, ssl.cert()) << r.entry;
		EXPECT_EQ(r.key, ssl.key()) << r.entry;
		EXPECT_EQ(r.password, ssl.key_passphrase()) << r.entry;
		EXPECT_EQ(r.ca, ssl.ca_cert()) << r.entry;
		EXPECT_EQ("PEM", ssl.cert_type()) << r.entry;
		// Verified against the system's certificates where no CA is named.
		EXPECT_TRUE(ssl.verify_peer()) << r.entry;
		EXPECT_EQ(r.token, inspector.m_k8s_bt != nullptr) << r.entry;
		if(r.token)
		{
			// The file ends in a line feed which the token must not carry.
			EXPECT_EQ("s3cr3t-token", inspector.m_k8s_bt->get_token());
		}
		// The trace names the three files but not that a password was given.
		const std::string trace = "Creating K8S TLS material: certificate [" + r.cert +
		                          "], key [" + r.key + "], CA certificate [" + r.ca + "]";
		EXPECT_EQ(trovi_logger::SEV_TRACE, m_log.severity_of(trace)) << r.entry;
		EXPECT_FALSE(m_log.contains("verification is disabled")) << r.entry;
		for(const auto &line : m_log.all())
		{
			// With an empty password the search would be for a bare `#` and would fail on a line
			// that merely contains one.
			if(!r.password.empty())
			{
				EXPECT_EQ(std::string::npos, line.first.find("#" + r.password))
				    << line.first;
			}
			EXPECT_EQ(std::string::npos, line.first.find("s3cr3t")) << line.first;
		}
	}
}

// The first entry wins. Had the second taken effect, the token would be gone, because
// `c.pem:k.pem` yields none in tls_entries.
TEST_F(inspector_k8s_test, tls_material_is_made_once)
{
	const std::string token_file = m_dir.path() + "/tok";
	tvx_test::write_file(token_file, "t\n");
	trovi inspector;
	inspector.init_k8s_ssl(&token_file);
	const auto ssl = inspector.m_k8s_ssl;
	const auto bt = inspector.m_k8s_bt;
	const std::string other = "c.pem:k.pem";
	inspector.init_k8s_ssl(&other);
	EXPECT_EQ(ssl, inspector.m_k8s_ssl);
	EXPECT_EQ(bt, inspector.m_k8s_bt);
	// Nothing for a missing or empty entry.
	trovi fresh;
	const std::string empty;
	fresh.init_k8s_ssl(nullptr);
	fresh.init_k8s_ssl(&empty);
	EXPECT_EQ(nullptr, fresh.m_k8s_ssl);
	EXPECT_EQ(nullptr, fresh.m_k8s_bt);
}

// Turning verification off counts only where no CA is named: an entry with a CA is still verified,
// and no warning is logged for it.
TEST_F(inspector_k8s_test, verification_turned_off_knowingly)
{
	struct row
	{
		std::string entry;
		bool verified;
	};
	for(const row &r : std::vector<row>{{"c.pem:k.pem", false}, {"c.pem:k.pem:ca.pem", true}})
	{
		m_log.clear();
		trovi inspector;
		// Has to come before init_k8s_ssl, which makes the TLS material once and ignores later
		// calls.
		inspector.set_k8s_verify_peer(false);
		inspector.init_k8s_ssl(&r.entry);
		EXPECT_EQ(r.verified, inspector.m_k8s_ssl->verify_peer()) << r.entry;
		// 0 is the expected severity when no such line was logged.
		EXPECT_EQ(r.verified ? 0 : trovi_logger::SEV_WARNING,
		          m_log.severity_of("K8S API server certificate verification is disabled"))
		    << r.entry;
	}
}

// Once there is a colon, both certificate and key must be non-empty. The message quotes the entry
// with the password cut out, so `c.pem:#pw:ca.pem` appears as `c.pem::ca.pem`.
TEST_F(inspector_k8s_test, invalid_tls_entries)
{
	struct row
	{
		std::string entry;
		std::string quoted;
	};
	for(const row &r : std::vector<row>{
	        {":k.pem", ":k.pem"},
	        {":k.pem#pw", ":k.pem"},
	        {"c.pem:", "c.pem:"},
	        {"c.pem:#pw:ca.pem", "c.pem::ca.pem"},
	        {"c.pem::ca.pem", "c.pem::ca.pem"},
	    })
	{
		trovi inspector;
		EXPECT_EQ("Invalid K8S SSL entry: " + r.quoted,
		          trovi_thrown_by([&] { inspector.init_k8s_ssl(&r.entry); }))
		    << r.entry;
		// The entry is refused before anything is stored, so no half-built material is left
		// behind.
		EXPECT_EQ(nullptr, inspector.m_k8s_ssl) << r.entry;
		EXPECT_EQ(nullptr, inspector.m_k8s_bt) << r.entry;
	}
}

TEST_F(inspector_k8s_test, version_detection_restarts_until_v1)
{
	fake_k8s_api api;
	// The replies are used in order: the first detection sees only v2, the second sees v1.
	api.answer("/api", {versions(R"(["v2"])"), versions(R"(["v1"])")});
	trovi inspector;
	inspector.init_k8s_client(new std::string(api.url()), nullptr, nullptr);
	EXPECT_EQ(nullptr, inspector.m_k8s_client);
	// Stops at the end of the first detection, so that the state between the two attempts can be
	// checked.
	ASSERT_TRUE(
	    pump(inspector, [&] { return m_log.contains("K8s API handler data received."); }));
	EXPECT_FALSE(inspector.m_k8s_api_detected);
	EXPECT_FALSE(m_log.contains("K8s API server v1 detected."));
	// The handler and its collector are gone once a detection ends.
	EXPECT_EQ(nullptr, inspector.m_k8s_api_handler);
	EXPECT_EQ(nullptr, inspector.m_k8s_collector);
	EXPECT_EQ(nullptr, inspector.m_k8s_client);
	ASSERT_TRUE(pump(inspector, [&] { return inspector.m_k8s_api_detected; }));
	EXPECT_EQ(trovi_logger::SEV_DEBUG, m_log.severity_of("K8s API server v1 detected."));
	// One request per detection; the updates in between do not ask again.
	EXPECT_EQ(2u, api.count("/api?pretty=false"));
	EXPECT_EQ(nullptr, inspector.m_k8s_api_handler);
}

// The versions member is an object instead of an array. That is logged as an error, but the next
// detection starts afresh and succeeds with the second reply.
TEST_F(inspector_k8s_test, unusable_version_reply_is_an_error_and_retried)
{
	fake_k8s_api api;
	api.answer("/api", {versions(R"({"v1":true})"), versions(R"(["v1"])")});
	trovi inspector;
	inspector.init_k8s_client(new std::string(api.url()), nullptr, nullptr);
	ASSERT_TRUE(pump(inspector, [&] { return inspector.m_k8s_api_detected; }));
	EXPECT_EQ(trovi_logger::SEV_ERROR,
	          m_log.severity_of("K8s API handler data error occurred while detecting API "
	                            "versions."));
	EXPECT_EQ(2u, api.count("/api?pretty=false"));
}

// Whatever the extension request brings, the client is created: a 404 only costs a warning and
// leaves the extension set null, so just the core kinds are collected.
TEST_F(inspector_k8s_test, extension_detection)
{
	struct row
	{
		const char *name;
		std::string reply;
		bool listed;
	};
	for(const row &r : std::vector<row>{
	        {"not offered",
	         tvx_test::k8s_status_response(404, "Not Found", "NotFound", "not found"), false},
	        {"offered",
	         http_sized_response(
	             R"({"kind":"APIResourceList","resources":[{"name":"replicasets"},)"
	             R"({"name":"daemonsets"},{"name":"deployments"}]})"
	             "\n"),
	         true},
	    })
	{
		k8s::m_components.clear();
		m_log.clear();
		fake_k8s_api api;
		api.answer("/api", {versions(R"(["v1"])")});
		api.answer(s_ext_path, {r.reply});
		serve_cluster(api);
		trovi inspector;
		inspector.init_k8s_client(new std::string(api.url()), nullptr, nullptr);
		// Reached in three stages over many updates: version detection, extension detection, then
		// the client.
		ASSERT_TRUE(pump(inspector, [&] { return inspector.m_k8s_client != nullptr; }))
		    << r.name;
		EXPECT_TRUE(inspector.m_k8s_ext_detect_done) << r.name;
		EXPECT_EQ(nullptr, inspector.m_k8s_ext_handler) << r.name;
		EXPECT_EQ(nullptr, inspector.m_k8s_collector) << r.name;
		EXPECT_EQ(1u, m_log.count("K8s client created.")) << r.name;
		if(r.listed)
		{
			ASSERT_NE(nullptr, inspector.m_k8s_extensions) << r.name;
			// The set compares in sorted order, while the log line below lists the names in the
			// order of the reply.
			EXPECT_EQ(
			    (std::set<std::string>{"daemonsets", "deployments", "replicasets"}),
			    *inspector.m_k8s_extensions);
			EXPECT_TRUE(m_log.contains("K8s API extensions handler extensions found: "
			                           "\nreplicasets\ndaemonsets\ndeployments"));
		}
		else
		{
			EXPECT_EQ(nullptr, inspector.m_k8s_extensions) << r.name;
			EXPECT_EQ(
			    trovi_logger::SEV_WARNING,
			    m_log.severity_of("K8s API extensions handler: data error occurred "
			                      "while detecting API extensions."));
		}
		// Waiting for the node makes sure that the client has really collected before the log is
		// searched for created kinds.
		ASSERT_TRUE(
		    pump(inspector, [&]
		         { return inspector.m_k8s_client->count(k8s_component::K8S_NODE) == 1; }))
		    << r.name;
		for(const char *kind : {"replicasets", "daemonsets", "deployments"})
		{
			EXPECT_EQ(r.listed, m_log.contains(std::string("K8s: created ") + kind))
			    << r.name << " " << kind;
		}
		// Without a node name the warning comes once, however many collections run.
		EXPECT_EQ(1u, m_log.count("No k8s node name passed as argument. This may result in "
		                          "performance penalty on large clusters"));
		EXPECT_EQ(1u, api.count(s_ext_path + "?pretty=false")) << r.name;
	}
}

TEST_F(inspector_k8s_test, watch_once_per_period_of_event_time)
{
	struct row
	{
		uint32_t frequency_s;
		size_t watches;
		uint64_t last_watch_ns;
	};
	// Events 0.4 s apart over 4 s: 0, 1.2, 2.4 and 3.6 s pass a 1 s period; 0 and 2.4 s a 2 s
	// one.
	for(const row &r : std::vector<row>{{1, 4, 3600000000ull}, {2, 2, 2400000000ull}})
	{
		k8s::m_components.clear();
		m_log.clear();
		fake_k8s_api api;
		serve_cluster(api);
		trovi inspector;
		inspector.set_metadata_download_params(104857600, 1000, r.frequency_s);
		start_client(inspector, api, nullptr);
		const uint64_t start = 1000 * S;
		// The period must be exceeded, not just reached. With 1 s, steps 0, 3, 6 and 9 watch,
		// since 0.8 s is too short and 1.2 s is enough. With 2 s, step 5 lies exactly 2.0 s after
		// the first watch and is skipped, so step 6 at 2.4 s is the second and last.
		for(uint64_t i = 0; i <= 10; i++)
		{
			inspector.m_last_event_ts = start + i * 400000000ull;
			inspector.update_k8s_state();
		}
		EXPECT_EQ(r.watches, m_log.count("K8s updating state ...")) << r.frequency_s;
		EXPECT_EQ(r.watches, m_log.count("Updating Kubernetes state took "))
		    << r.frequency_s;
		// What is remembered is the event time of the watch, not the wall clock.
		EXPECT_EQ(start + r.last_watch_ns, inspector.m_k8s_last_watch_ns) << r.frequency_s;
	}
}

// With a wrong name each further update throws and logs the same failure; with the right one the
// check passes and the name is marked validated.
TEST_F(inspector_k8s_test, node_name_check)
{
	struct row
	{
		std::string node;
		bool matches;
	};
	for(const row &r : std::vector<row>{{"n2", false}, {"n1", true}})
	{
		k8s::m_components.clear();
		m_log.clear();
		m_thrown = 0;
		fake_k8s_api api;
		serve_cluster(api);
		trovi inspector;
		std::string node = r.node;
		start_client(inspector, api, &node);
		ASSERT_TRUE(
		    pump(inspector, [&]
		         { return inspector.m_k8s_client->count(k8s_component::K8S_NODE) == 1; }))
		    << r.node;
		const std::string failure =
		    "Failing to enrich events with Kubernetes metadata:node "
		    "name does not correspond to a node in the cluster";
		// Both counts are taken before the three extra updates: the first holds the exceptions
		// swallowed by pump, the second their log lines. They must agree at the end.
		const int before = m_thrown;
		const size_t logged = m_log.count("Error fetching K8s data: " + failure);
		for(int i = 0; i < 3; i++)
		{
			inspector.m_last_event_ts += 2 * S;
			// trovi_thrown_by returns the exception's message, or `nothing thrown` if the call
			// went through.
			EXPECT_EQ(r.matches ? "nothing thrown" : failure,
			          trovi_thrown_by([&] { inspector.update_k8s_state(); }))
			    << r.node;
		}
		EXPECT_EQ(r.matches, inspector.m_k8s_node_name_validated) << r.node;
		EXPECT_EQ(logged + (r.matches ? 0 : 3),
		          m_log.count("Error fetching K8s data: " + failure))
		    << r.node;
		if(!r.matches)
		{
			EXPECT_EQ(trovi_logger::SEV_ERROR,
			          m_log.severity_of("Error fetching K8s data: "));
		}
		// Every collection before the node arrived failed the check as well.
		EXPECT_EQ(static_cast<size_t>(before), logged) << r.node;
		EXPECT_FALSE(m_log.contains("No k8s node name passed")) << r.node;
	}
}

TEST_F(inspector_k8s_test, detection_over_tls)
{
	// The stand-in's thread may write to a client that refused its certificate.
	const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
	const tvx_test::test_certs certs(m_dir.path());
	const std::string token_file = m_dir.path() + "/token";
	tvx_test::write_file(token_file, "tok-1\n");
	struct row
	{
		const char *name;
		std::string entry;
		bool token;
		bool verify;
		bool detected;
	};
	for(const row &r : std::vector<row>{
	        // The test CA is not among the system's trusted certificates.
	        {"token, no CA", token_file, true, true, false},
	        {"token, no CA, verification off", token_file, true, false, true},
	        {"certificate with CA",
	         certs.leaf_cert + ":" + certs.leaf_key + ":" + certs.ca_cert, false, true, true},
	    })
	{
		m_log.clear();
		m_thrown = 0;
		fake_k8s_api api(certs.leaf_cert, certs.leaf_key);
		if(r.token)
		{
			api.set_token("tok-1");
		}
		api.answer("/api", {versions(R"(["v1"])")});
		trovi inspector;
		inspector.set_k8s_verify_peer(r.verify);
		inspector.init_k8s_client(new std::string(api.url()), new std::string(r.entry),
		                          nullptr);
		// The refused row runs through all its steps, so it gets only 60 of them, about 0.3 s of
		// sleeping, instead of 800.
		const bool detected = pump(
		    inspector, [&] { return inspector.m_k8s_api_detected; }, r.detected ? 800 : 60);
		EXPECT_EQ(r.detected, detected) << r.name;
		// An unverified server never receives a request, so never the token.
		EXPECT_EQ(r.detected ? 1u : 0u, api.count("/api?pretty=false")) << r.name;
		if(!r.detected)
		{
			// The refusal shows up as exceptions from the updates, which pump has swallowed and
			// counted.
			EXPECT_GT(m_thrown, 0) << r.name;
			EXPECT_TRUE(m_log.contains("Error fetching K8s data: ")) << r.name;
		}
	}
	// The signal's handling is process-wide, so it is put back for the tests that follow.
	std::signal(SIGPIPE, old_pipe);
}

// Neither an update before any set-up nor a set-up with an empty address may start a detection or
// log a line.
TEST_F(inspector_k8s_test, nothing_without_a_server)
{
	trovi inspector;
	inspector.m_last_event_ts = 5 * S;
	inspector.update_k8s_state();
	inspector.init_k8s_client(new std::string(), nullptr, nullptr);
	inspector.update_k8s_state();
	EXPECT_EQ(nullptr, inspector.m_k8s_api_handler);
	EXPECT_EQ(nullptr, inspector.m_k8s_collector);
	EXPECT_TRUE(m_log.all().empty());
}
} // namespace

// The documents the live client received become k8s events after each
// watch; stored in a capture file and read back, they rebuild the cluster
// in a replay client of a fresh inspector.
TEST_F(inspector_k8s_test, captured_documents_rebuild_the_state_on_replay)
{
	fake_k8s_api api;
	serve_cluster(api);
	api.answer("/api/v1/namespaces",
	           {http_sized_response(list_of(
	               R"({"kind":"Namespace","metadata":{"name":"prod","uid":"ns-1"}})"))});
	const std::string path = m_dir.path() + "/k8s.scap";
	size_t written = 0;
	size_t queued = 0;
	{
		trovi_nodriver_inspector live;
		// As in live capture: the series' events are written, not replayed.
		live->m_mode = MORV_MODE_LIVE;
		morv_dumper *dumper =
		    morv_dump_open(&live->m_capture->m_file, path.c_str(), 0, true);
		ASSERT_NE(nullptr, dumper) << morv_getlasterr(live->m_capture);
		start_client(*live, api, nullptr);
		// Runs after each update through pump's condition, so a series is written out before the
		// next watch can queue more documents.
		auto drain = [&]
		{
			trovi_evt *evt = nullptr;
			// A scheduled series still holds all its documents in the queue.
			if(live->m_meta_event != nullptr)
			{
				// Has to be read before the loop below, because delivering the events empties the
				// queue.
				queued +=
				    live->m_k8s_client->get_state().get_capture_events_count();
			}
			// The pending series is tested first, so next is called only while there are events of
			// it to deliver.
			while(live->m_meta_event != nullptr && live->next(&evt) == MORV_SUCCESS)
			{
				EXPECT_EQ(260, evt->get_type());
				EXPECT_EQ(MORV_SUCCESS, morv_dump(&live->m_capture->m_file, dumper,
				                                  evt->m_pevt, 0, 0));
				written++;
			}
		};
		ASSERT_TRUE(pump(
		    *live,
		    [&]
		    {
			    drain();
			    return live->m_k8s_client->count(k8s_component::K8S_NODE) == 1 &&
			           live->m_k8s_client->count(k8s_component::K8S_NAMESPACE) == 1;
		    }));
		EXPECT_EQ(0u, live->m_k8s_client->get_state().get_capture_events_count());
		// Closed before the file is opened for replay, so that everything written has reached it.
		morv_dump_close(dumper);
	}
	// Without this, the comparison below would also pass if nothing had been queued or written.
	EXPECT_LT(0u, queued);
	EXPECT_EQ(queued, written);

	// The live client's components must not carry over into the replay.
	k8s::m_components.clear();
	trovi replay;
	replay.open(path);
	trovi_evt *evt = nullptr;
	// The loop needs no body: reading the events is what rebuilds the cluster.
	while(replay.next(&evt) == MORV_SUCCESS)
	{
	}
	ASSERT_NE(nullptr, replay.m_k8s_client);
	// The replay client has no network side, so its state can only come from the file.
	EXPECT_EQ(nullptr, replay.m_k8s_client->get_net());
	ASSERT_EQ(1u, replay.m_k8s_client->count(k8s_component::K8S_NODE));
	EXPECT_EQ("n1", replay.m_k8s_client->get_state().m_nodes[0].m_name);
	ASSERT_EQ(1u, replay.m_k8s_client->count(k8s_component::K8S_NAMESPACE));
	EXPECT_EQ("prod", replay.m_k8s_client->get_state().m_namespaces[0].m_name);
}
