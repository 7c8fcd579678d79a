/*
 * Runs docker_connection against a fake Docker API on a socket and checks the response code, the
 * body text and often the request lines that reached the server. The fixture points the platform's
 * host root at the fake's root, so tests pass a socket path relative to it. A test first registers
 * answers under the full target, version prefix included, then asks for the url without that
 * prefix. Cases that differ only in data sit in tables, and a loop makes one request for each row.
 */
#include "containers/docker_connection.h"

#include "fake_docker_api.h"
#include "morv_platform_scope.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using libtrovi::container_engine::docker_connection;
using tvx_test::fake_docker_api;

namespace
{
// A fake API whose socket is reached only through the host root.
class docker_connection_test : public ::testing::Test
{
protected:
	docker_connection_test() : m_api("run/docker.sock")
	{
		m_platform.set_host_root(m_api.root());
	}

	docker_connection::docker_response get(docker_connection &connection,
	                                       const std::string &url, std::string &json)
	{
		return connection.get_docker(m_api.socket_rel(), url, json);
	}

	fake_docker_api m_api;
	// Declared after m_api, so it is destroyed first, while the fake API still exists.
	morv_platform_scope m_platform;
};
} // namespace

TEST_F(docker_connection_test, paths_carry_the_api_version_unless_it_is_emptied)
{
	struct path_case
	{
		std::string version;
		std::string url;
		std::string target;
	};
	const std::vector<path_case> cases = {
	    {"/v1.24", "/containers/abc/json", "/v1.24/containers/abc/json"},
	    {"", "/containers/abc/json", "/containers/abc/json"},
	    {"/v1.24", "/images/json?digests=1", "/v1.24/images/json?digests=1"},
	};
	// Shared by all cases on purpose: the connection count at the end could not be 1 if each case
	// built its own.
	docker_connection connection;
	EXPECT_EQ(connection.api_version(), "/v1.24");
	for(const path_case &c : cases)
	{
		// The body names its own target, so an answer served for another path would fail the
		// comparison.
		const std::string body = "{\"Id\":\"" + c.target + "\"}";
		m_api.set(c.target, fake_docker_api::answer::json(body));
		connection.set_api_version(c.version);
		std::string json;
		EXPECT_EQ(get(connection, c.url, json), docker_connection::RESP_OK) << c.target;
		EXPECT_EQ(json, body);
		EXPECT_EQ(m_api.requests().back(), "GET " + c.target + " HTTP/1.1");
	}
	// One connection to the socket served every request.
	EXPECT_EQ(m_api.connections(), 1u);
}

TEST_F(docker_connection_test, statuses_and_failures_map_to_responses)
{
	const std::string not_found = "{\"message\":\"No such container: abc\"}";
	struct status_case
	{
		fake_docker_api::answer answer;
		docker_connection::docker_response expected;
		// Expected text even on failure: an HTTP error still hands the server's message to the
		// caller.
		std::string body;
	};
	const std::vector<status_case> cases = {
	    {fake_docker_api::answer::json(not_found, 404), docker_connection::RESP_BAD_REQUEST,
	     not_found},
	    {fake_docker_api::answer::json("{\"message\":\"boom\"}", 500),
	     docker_connection::RESP_BAD_REQUEST, "{\"message\":\"boom\"}"},
	    {fake_docker_api::answer::close(), docker_connection::RESP_ERROR, ""},
	    // A body cut short is no answer, although its status was 200.
	    {fake_docker_api::answer::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"Id\""),
	     docker_connection::RESP_ERROR, "{\"Id\""},
	};
	for(const status_case &c : cases)
	{
		// A new connection for each case, so a closed or truncated transfer cannot affect the next
		// one.
		docker_connection connection;
		m_api.set("/v1.24/containers/abc/json", c.answer);
		std::string json;
		EXPECT_EQ(get(connection, "/containers/abc/json", json), c.expected) << c.body;
		// In the truncated case 100 bytes are promised and 5 arrive; those 5 stay in json, so a
		// caller must check the response before using the text.
		EXPECT_EQ(json, c.body);
	}
}

TEST_F(docker_connection_test, a_missing_socket_is_an_error_with_an_empty_body)
{
	docker_connection connection;
	std::string json;
	EXPECT_EQ(connection.get_docker("/run/none.sock", "/containers/abc/json", json),
	          docker_connection::RESP_ERROR);
	EXPECT_EQ(json, "");
	// The fake listens on another path, so an empty list shows that the request did not end up
	// there.
	EXPECT_TRUE(m_api.requests().empty());
}

TEST_F(docker_connection_test, a_redirect_is_followed)
{
	docker_connection connection;
	// The location already carries the version and is requested as it stands, without a second
	// prefix.
	m_api.set("/v1.24/containers/old/json",
	          fake_docker_api::answer::redirect("/v1.24/containers/new/json"));
	m_api.set("/v1.24/containers/new/json", fake_docker_api::answer::json("{\"Id\":\"new\"}"));
	std::string json;
	EXPECT_EQ(get(connection, "/containers/old/json", json), docker_connection::RESP_OK);
	EXPECT_EQ(json, "{\"Id\":\"new\"}");
	EXPECT_EQ(m_api.requests(),
	          (std::vector<std::string>{"GET /v1.24/containers/old/json HTTP/1.1",
	                                    "GET /v1.24/containers/new/json HTTP/1.1"}));
}

TEST_F(docker_connection_test, redirects_stay_on_http_for_a_few_hops)
{
	struct redirect_case
	{
		std::vector<std::pair<std::string, std::string>> hops; // target, location
		// Counts the first request too: a refused scheme gives 1, a loop gives 1 plus the redirect
		// limit.
		size_t requests;
		std::string failure; // the transfer's error, as logged
	};
	const std::vector<redirect_case> cases = {
	    // A loop ends after the largest number of hops.
	    {{{"/v1.24/a", "/v1.24/b"}, {"/v1.24/b", "/v1.24/a"}},
	     1 + static_cast<size_t>(docker_connection::c_max_redirects),
	     "redirects"},
	    // Another scheme is never fetched.
	    {{{"/v1.24/a", "https://localhost/v1.24/b"}}, 1, "Unsupported protocol"},
	    {{{"/v1.24/a", "file:///etc/passwd"}}, 1, "Unsupported protocol"},
	};
	for(const redirect_case &c : cases)
	{
		// Hides nothing the fixture needs; a separate fake per case starts with no requests, so
		// the count belongs to this case alone.
		fake_docker_api api("docker.sock");
		m_platform.set_host_root(api.root());
		for(const auto &hop : c.hops)
		{
			api.set(hop.first, fake_docker_api::answer::redirect(hop.second));
		}
		docker_connection connection;
		std::string json;
		// Created just before the request, so the count below covers this transfer.
		trovi_log_recorder log;
		EXPECT_EQ(connection.get_docker(api.socket_rel(), "/a", json),
		          docker_connection::RESP_ERROR)
		    << c.hops.back().second;
		EXPECT_EQ(api.requests().size(), c.requests) << c.hops.back().second;
		EXPECT_EQ(log.count(c.failure), 1u) << c.hops.back().second;
	}
}

TEST_F(docker_connection_test, a_silent_server_times_out_as_an_error)
{
	docker_connection connection(100);
	m_api.set("/v1.24/containers/abc/json", fake_docker_api::answer::silent());
	std::string json;
	EXPECT_EQ(get(connection, "/containers/abc/json", json), docker_connection::RESP_ERROR);
	EXPECT_EQ(json, "");
	// The request did arrive, once, so the error comes from waiting for the answer, not from
	// connecting, and there was no retry.
	EXPECT_EQ(m_api.requests().size(), 1u);
}

TEST_F(docker_connection_test, a_body_beyond_the_bound_is_an_error)
{
	// The bound is inclusive: 4096 bytes pass, 4097 fail.
	const size_t bound = 4096;
	struct body_case
	{
		size_t size;
		docker_connection::docker_response expected;
	};
	const std::vector<body_case> cases = {
	    {bound - 1, docker_connection::RESP_OK},
	    {bound, docker_connection::RESP_OK},
	    {bound + 1, docker_connection::RESP_ERROR},
	    {8 * bound, docker_connection::RESP_ERROR},
	};
	for(const body_case &c : cases)
	{
		docker_connection connection(docker_connection::c_default_timeout_ms, bound);
		m_api.set("/v1.24/images/json",
		          fake_docker_api::answer::json(std::string(c.size, 'x')));
		std::string json;
		EXPECT_EQ(get(connection, "/images/json", json), c.expected) << c.size;
		// Holds for failed transfers as well: a 32768-byte body may leave a part in json, but no
		// more than 4096 bytes.
		EXPECT_LE(json.size(), bound);
	}
}
