/*
 * Runs mesos_auth against a local TLS server that plays the login service and hands out prepared
 * tokens. With a user given, the constructor already logs in; get_token renews the token once its
 * age exceeds the limit, and the tests set the clock to control that age. A failed login is logged
 * and leaves an earlier token in use. The certificates are shared by the suite, while server and
 * platform override are built for each test. Login counts at the server show when a request was
 * really sent.
 */
#include "mesos/mesos_auth.h"

#include "fake_k8s_api.h"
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
const std::pair<std::string, std::string> CREDENTIALS = {"me", "pass-word"};
constexpr int DAY_S = 86400;

// A TLS login service whose certificate the library trusts through the CA seam.
class login_fixture : public ::testing::Test
{
protected:
	// The certificates are written into the directory, so it is created first and, in the
	// tear-down, removed last.
	static void SetUpTestSuite()
	{
		s_dir.reset(new tvx_test::temp_dir("mesos_auth"));
		s_certs.reset(new tvx_test::test_certs(s_dir->path()));
	}
	static void TearDownTestSuite()
	{
		s_certs.reset();
		s_dir.reset();
	}

	login_fixture() : m_api(s_certs->leaf_cert, s_certs->leaf_key)
	{
		// The returned pointer leads into s_certs, which outlives each fixture because the suite's
		// tear-down runs after the last test.
		m_platform.change([](libtrovi::trovi_platform &table)
		                  { table.ca_bundle = [] { return s_certs->ca_cert.c_str(); }; });
	}

	std::string host() const { return "127.0.0.1:" + std::to_string(m_api.port()); }
	size_t logins() { return m_api.count(mesos_auth::LOGIN_PATH); }
	// The responses are given out in this order, one for each login.
	void answer(std::vector<std::string> responses)
	{
		m_api.answer(mesos_auth::LOGIN_PATH, std::move(responses));
	}

	static std::unique_ptr<tvx_test::temp_dir> s_dir;
	static std::unique_ptr<tvx_test::test_certs> s_certs;
	trovi_platform_scope m_platform;
	fake_k8s_api m_api;
};

std::unique_ptr<tvx_test::temp_dir> login_fixture::s_dir;
std::unique_ptr<tvx_test::test_certs> login_fixture::s_certs;

std::string token_response(const std::string &token)
{
	return http_sized_response("{\"token\":\"" + token + "\"}");
}
} // namespace

TEST_F(login_fixture, empty_user_sends_nothing)
{
	answer({token_response("t1")});
	trovi_clock_scope clock(DAY_S * 10);
	// An answer is ready, but with an empty user neither the constructor nor refresh_token nor
	// get_token asks for it.
	mesos_auth auth({"", "pw"}, host(), DAY_S);
	auth.refresh_token();
	EXPECT_EQ("", auth.get_token());
	EXPECT_EQ(0u, logins());
}

TEST_F(login_fixture, login_posts_the_credentials_over_https)
{
	answer({token_response("tok-123")});
	// Has to exist before auth, whose constructor logs in; otherwise the checks for token and
	// password would miss those lines.
	trovi_log_recorder log;
	mesos_auth auth(CREDENTIALS, host(), DAY_S);
	EXPECT_EQ("https://" + host() + "/acs/api/v1/auth/login",
	          auth.get_login_uri().to_string(false));
	EXPECT_EQ("tok-123", auth.get_token());
	// The one login came from the constructor; get_token returned the stored token without
	// another.
	ASSERT_EQ(1u, logins());
	const auto request = m_api.requests().at(0);
	EXPECT_EQ(0u, request.head.find("POST /acs/api/v1/auth/login HTTP/1.1\r\n"));
	EXPECT_NE(std::string::npos, request.head.find("\r\nContent-Type: application/json\r\n"));
	// The JSON writer sorts the keys, so password comes before uid, and ends the body with a
	// newline.
	EXPECT_EQ("{\"password\":\"pass-word\",\"uid\":\"me\"}\n", request.body);
	EXPECT_EQ(0u, log.count("tok-123"));
	EXPECT_EQ(0u, log.count("pass-word"));
}

TEST_F(login_fixture, failed_logins_keep_the_token_and_retry_at_the_next_refresh)
{
	const struct
	{
		std::string response;
		const char *logged;
	} cases[] = {
	    {http_sized_response("{}", 401, "Unauthorized"),
	     "Cannot authenticate on Mesos master, response_code=401"},
	    {http_sized_response("{\"other\":1}"),
	     "Cannot authenticate on Mesos master, response={\"other\":1}"},
	    {http_sized_response("not json"), "Cannot parse json ("},
	};
	for(const auto &c : cases)
	{
		// A server for each case keeps its login count and its queue of responses apart from the
		// others.
		fake_k8s_api api(s_certs->leaf_cert, s_certs->leaf_key);
		const std::string at = "127.0.0.1:" + std::to_string(api.port());
		api.answer(mesos_auth::LOGIN_PATH, {token_response("first"), c.response});
		trovi_clock_scope clock(1000);
		mesos_auth auth(CREDENTIALS, at, DAY_S);
		EXPECT_EQ("first", auth.get_token());
		trovi_log_recorder log;
		// One second past the limit, so the next get_token logs in again and meets the failing
		// response.
		clock.set(1000 + DAY_S + 1);
		EXPECT_EQ("first", auth.get_token()) << c.logged;
		EXPECT_EQ(1u,
		          log.count_starting("Could not fetch authentication token via https://" +
		                             at + "/acs/api/v1/auth/login: " + c.logged))
		    << c.logged;
		// The failed login did not restart the age: the next refresh tries again.
		auth.refresh_token();
		// The three are the constructor's login, the failed renewal and this retry.
		EXPECT_EQ(3u, api.count(mesos_auth::LOGIN_PATH)) << c.logged;
	}
}

TEST_F(login_fixture, unauthorized_first_login_leaves_no_token)
{
	answer({http_sized_response("{}", 401, "Unauthorized"), token_response("late")});
	mesos_auth auth(CREDENTIALS, host(), DAY_S);
	EXPECT_EQ(1u, logins());
	// No token is held after the refused login, so get_token tries again at once instead of
	// waiting for an age to pass.
	EXPECT_EQ("late", auth.get_token());
	EXPECT_EQ(2u, logins());
}

TEST_F(login_fixture, token_is_renewed_only_past_its_age)
{
	// The age has to exceed the limit: at 86400 seconds "t1" is still used, at 86401 a second
	// login brings "t2".
	const struct
	{
		int64_t later_s;
		size_t logins;
	} cases[] = {{0, 1}, {DAY_S - 1, 1}, {DAY_S, 1}, {DAY_S + 1, 2}};
	for(const auto &c : cases)
	{
		fake_k8s_api api(s_certs->leaf_cert, s_certs->leaf_key);
		api.answer(mesos_auth::LOGIN_PATH, {token_response("t1"), token_response("t2")});
		trovi_clock_scope clock(5000);
		mesos_auth auth(CREDENTIALS, "127.0.0.1:" + std::to_string(api.port()), DAY_S);
		clock.set(5000 + c.later_s);
		EXPECT_EQ(c.logins == 1 ? "t1" : "t2", auth.get_token()) << c.later_s;
		EXPECT_EQ(c.logins, api.count(mesos_auth::LOGIN_PATH)) << c.later_s;
	}
}

TEST_F(login_fixture, untrusted_login_service_gives_no_token)
{
	// This certificate is not issued by the CA that the fixture installs, so the connection fails
	// before a login request is sent, and the count stays 0.
	fake_k8s_api self_signed(s_certs->self_cert, s_certs->self_key);
	self_signed.answer(mesos_auth::LOGIN_PATH, {token_response("never")});
	trovi_log_recorder log;
	mesos_auth auth(CREDENTIALS, "127.0.0.1:" + std::to_string(self_signed.port()), DAY_S);
	EXPECT_EQ(0u, self_signed.count(mesos_auth::LOGIN_PATH));
	EXPECT_EQ(
	    1u, log.count_starting("Could not fetch authentication token via https://127.0.0.1:"));
}

TEST(mesos_auth, subclass_refresh_runs_through_get_token)
{
	struct counting_auth : mesos_auth
	{
		// The empty user keeps the base constructor from contacting the address.
		counting_auth() : mesos_auth({"", ""}, "127.0.0.1:1", DAY_S) {}
		// The base constructor cannot reach this override, as the derived part does not exist yet.
		// The single refresh counted below therefore comes from get_token, which also returns the
		// token set here.
		void refresh_token() override
		{
			refreshes++;
			m_token = "pushed";
		}
		int refreshes = 0;
	};
	counting_auth auth;
	EXPECT_EQ("pushed", auth.get_token());
	EXPECT_EQ(1, auth.refreshes);
}
