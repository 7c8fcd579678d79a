// The orchestrator values of the Mesos and Marathon checks, with the
// cluster login served by a loopback TLS peer the library trusts through its
// CA seam.

#include "fake_k8s_api.h"
#include "records/analyzer_thread.h"
#include "settings/app_check.h"
#include "test_files.h"
#include "test_peers.h"
#include "trovi_clock_scope.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

namespace
{
using creds_t = std::pair<std::string, std::string>;
// Lifetime of a login token in seconds, as the renewal test below measures it.
constexpr int DAY_S = 86400;

// Certificates are made once for the suite because all tests can share them, while the TLS peer is
// new for each test, so login counts and queued answers start afresh.
class conf_vals_fixture : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// The certificates are written into this directory, so it is created first and, in the
		// teardown, removed last.
		s_dir.reset(new tvx_test::temp_dir("conf_vals"));
		s_certs.reset(new tvx_test::test_certs(s_dir->path()));
	}
	static void TearDownTestSuite()
	{
		s_certs.reset();
		s_dir.reset();
	}

	conf_vals_fixture() : m_api(s_certs->leaf_cert, s_certs->leaf_key)
	{
		// The lambda needs no capture since s_certs is static. The pointer it returns stays valid
		// until the suite's teardown resets the certificates.
		m_platform.change([](libtrovi::trovi_platform &table)
		                  { table.ca_bundle = [] { return s_certs->ca_cert.c_str(); }; });
		// Two different tokens are queued, so a test can tell a renewed token from a kept one.
		m_api.answer(mesos_auth::LOGIN_PATH, {token_response("t1"), token_response("t2")});
	}

	static std::string token_response(const std::string &token)
	{
		return http_sized_response("{\"token\":\"" + token + "\"}");
	}
	std::string login_host() const { return "127.0.0.1:" + std::to_string(m_api.port()); }
	size_t logins() { return m_api.count(mesos_auth::LOGIN_PATH); }

	static std::unique_ptr<tvx_test::temp_dir> s_dir;
	static std::unique_ptr<tvx_test::test_certs> s_certs;
	trovi_platform_scope m_platform;
	fake_k8s_api m_api;
};

std::unique_ptr<tvx_test::temp_dir> conf_vals_fixture::s_dir;
std::unique_ptr<tvx_test::test_certs> conf_vals_fixture::s_certs;

// An empty login user switches the login off even though a login host is given: the token stays
// empty, the URL is plain http and the peer sees no request.
TEST_F(conf_vals_fixture, without_login_user_no_login_and_plain_http)
{
	const creds_t no_login = {"", ""};
	const creds_t service = {"svc", "s3cret"};
	// Only the host of this URL is used. User info, port 5050, path and query must not reach
	// mesos_url, and the credentials come from the service pair, not from the URL.
	mesos_conf_vals mesos(no_login, service, "http://u:p@master.local:5050/state?x=1",
	                      login_host());
	marathon_conf_vals marathon(no_login, service, "http://marathon.local:9999/v2",
	                            login_host());
	const Json::Value m = mesos.vals();
	const Json::Value r = marathon.vals();
	EXPECT_EQ(3u, m.size());
	EXPECT_EQ("", m["auth_token"].asString());
	EXPECT_EQ("http://master.local", m["mesos_url"].asString());
	EXPECT_EQ("svc:s3cret", m["mesos_creds"].asString());
	EXPECT_EQ(3u, r.size());
	EXPECT_EQ("", r["auth_token"].asString());
	// The port 9999 from the given URL is replaced by a fixed one, 8080 without login and 8443
	// with it.
	EXPECT_EQ("http://marathon.local:8080", r["marathon_url"].asString());
	EXPECT_EQ("svc:s3cret", r["marathon_creds"].asString());
	EXPECT_EQ(0u, logins());
}

TEST_F(conf_vals_fixture, login_user_gives_https_and_a_token_renewed_after_a_day)
{
	const creds_t login = {"admin", "login-pw"};
	const creds_t none = {"", ""};
	// Set before the object is built, because the constructor already logs in and the token's age
	// counts from then.
	trovi_clock_scope clock(10000);
	trovi_log_recorder log;
	mesos_conf_vals mesos(login, none, "http://master.local:5050/state", login_host());
	EXPECT_EQ(1u, logins());
	const Json::Value first = mesos.vals();
	EXPECT_EQ("t1", first["auth_token"].asString());
	EXPECT_EQ("https://master.local", first["mesos_url"].asString());
	// Two empty strings joined by a colon; the service credentials stay separate from the login's.
	EXPECT_EQ(":", first["mesos_creds"].asString());
	// Exactly one day later the token still holds; one second more makes the next vals() call log
	// in again. Renewal happens on demand, inside vals().
	clock.set(10000 + DAY_S);
	EXPECT_EQ("t1", mesos.vals()["auth_token"].asString());
	clock.set(10000 + DAY_S + 1);
	EXPECT_EQ("t2", mesos.vals()["auth_token"].asString());
	EXPECT_EQ(2u, logins());
	// Neither the login password nor the first token may turn up in any recorded line, including
	// those about the renewal.
	for(const auto &line : log.lines())
	{
		EXPECT_EQ(std::string::npos, line.first.find("login-pw")) << line.first;
		EXPECT_EQ(std::string::npos, line.first.find("t1")) << line.first;
	}
}

TEST_F(conf_vals_fixture, marathon_with_login_user_uses_the_fixed_tls_port)
{
	const creds_t login = {"admin", "pw"};
	const creds_t service = {"m", "p"};
	marathon_conf_vals marathon(login, service, "http://marathon.local:9999/v2/apps",
	                            login_host());
	// The login shows in three places: https, port 8443 and a token. The service credentials are
	// passed on unchanged beside it.
	const Json::Value vals = marathon.vals();
	EXPECT_EQ("https://marathon.local:8443", vals["marathon_url"].asString());
	EXPECT_EQ("t1", vals["auth_token"].asString());
	EXPECT_EQ("m:p", vals["marathon_creds"].asString());
}

TEST_F(conf_vals_fixture, an_unreadable_url_builds_nothing)
{
	const creds_t none = {"", ""};
	// The URL is read in the constructor, so a bad one throws there and no half-built object
	// exists.
	EXPECT_ANY_THROW(mesos_conf_vals(none, none, "::not a uri::", login_host()));
}

TEST_F(conf_vals_fixture, attached_values_travel_in_the_request_object)
{
	const creds_t none = {"", ""};
	const creds_t service = {"svc", "pw"};
	std::shared_ptr<app_process_conf_vals> vals =
	    std::make_shared<mesos_conf_vals>(none, service, "http://master:5050", login_host());
	thread_analyzer_info thread(nullptr, nullptr, 1);
	// With no inspector behind the thread, its port set has to be given; empty is enough here.
	thread.m_listening_ports = std::make_unique<std::set<uint16_t>>();
	app_process first(YAML::Load("name: mesos\ncheck_module: mesos_master").as<app_check>(),
	                  &thread);
	app_process second(YAML::Load("name: agent\ncheck_module: mesos_slave").as<app_check>(),
	                   &thread);
	first.set_conf_vals(vals);
	second.set_conf_vals(vals);
	EXPECT_EQ("svc:pw", first.to_json()["conf_vals"]["mesos_creds"].asString());
	EXPECT_EQ("http://master", second.to_json()["conf_vals"]["mesos_url"].asString());
	// One reference here and one in each process: both hold the same object, so a token renewed
	// through one is seen by the other and a single login serves them all.
	EXPECT_EQ(3, vals.use_count());
}
} // namespace
