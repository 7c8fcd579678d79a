#include "handler_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::shared_ptr<trovi_bearer_token> token(const tvx_test::temp_dir &dir, const std::string &text)
{
	const std::string path = dir.path() + "/token";
	tvx_test::write_file(path, text);
	return std::make_shared<trovi_bearer_token>(path, true);
}
} // namespace

TEST(socket_request, request_lines)
{
	const tvx_test::temp_dir dir("socket_request_test");
	struct row
	{
		const char *name;
		std::string url;
		handler_options options;
		std::string expected;
	};
	handler_options plain;
	handler_options no_keep_alive;
	no_keep_alive.keep_alive = false;
	handler_options empty_path;
	empty_path.path = "";
	handler_options with_token;
	with_token.bt = token(dir, "tok.en\r\n");
	handler_options empty_token;
	empty_token.bt = token(dir, "\n");
	handler_options split_token;
	split_token.bt = token(dir, "a\nInjected: yes\n");
	handler_options old_version;
	old_version.version = "1.0";

	const std::string agent = "User-Agent: pelvosecurity-libs\r\n";
	const std::vector<row> rows = {
	    {"keep-alive", "http://127.0.0.1:8080/api", plain,
	     "GET /stream HTTP/1.1\r\nConnection: keep-alive\r\n" + agent +
	         "Host: 127.0.0.1:8080\r\nAccept: */*\r\n\r\n"},
	    {"no keep-alive", "http://127.0.0.1:8080/api", no_keep_alive,
	     "GET /stream HTTP/1.1\r\n" + agent + "Host: 127.0.0.1:8080\r\nAccept: */*\r\n\r\n"},
	    {"https default port", "https://127.0.0.1/x", plain,
	     "GET /stream HTTP/1.1\r\nConnection: keep-alive\r\n" + agent +
	         "Host: 127.0.0.1:443\r\nAccept: */*\r\n\r\n"},
	    {"unix socket", "file:///var/run/docker.sock", old_version,
	     "GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n" + agent + "Accept: */*\r\n\r\n"},
	    {"url path and query", "http://127.0.0.1:80/api/v1?watch=true&rv=5", empty_path,
	     "GET /api/v1?watch=true&rv=5 HTTP/1.1\r\nConnection: keep-alive\r\n" + agent +
	         "Host: 127.0.0.1:80\r\nAccept: */*\r\n\r\n"},
	    // One Authorization field: the token wins over the URL's credentials.
	    {"bearer in place of basic", "http://a:b+c%20d@127.0.0.1:80/", with_token,
	     "GET /stream HTTP/1.1\r\nConnection: keep-alive\r\n" + agent +
	         "Host: 127.0.0.1:80\r\nAccept: */*\r\nAuthorization: Bearer tok.en\r\n\r\n"},
	    {"basic where the token is unusable", "http://a:b+c%20d@127.0.0.1:80/", split_token,
	     "GET /stream HTTP/1.1\r\nConnection: keep-alive\r\n" + agent +
	         "Host: 127.0.0.1:80\r\nAccept: */*\r\nAuthorization: Basic YTpiK2MgZA==\r\n\r\n"},
	    {"basic without a token", "http://a:b+c%20d@127.0.0.1:80/", plain,
	     "GET /stream HTTP/1.1\r\nConnection: keep-alive\r\n" + agent +
	         "Host: 127.0.0.1:80\r\nAccept: */*\r\nAuthorization: Basic YTpiK2MgZA==\r\n\r\n"},
	    {"empty token", "http://127.0.0.1:80/", empty_token,
	     "GET /stream HTTP/1.1\r\nConnection: keep-alive\r\n" + agent +
	         "Host: 127.0.0.1:80\r\nAccept: */*\r\n\r\n"},
	    {"token with a line break", "http://127.0.0.1:80/", split_token,
	     "GET /stream HTTP/1.1\r\nConnection: keep-alive\r\n" + agent +
	         "Host: 127.0.0.1:80\r\nAccept: */*\r\n\r\n"},
	};
	recording_owner owner;
	for(const auto &r : rows)
	{
		const auto h = make_handler(owner, r.url, r.options);
		EXPECT_EQ(h->get_request(), r.expected) << r.name;
	}
}

TEST(socket_request, long_credentials_stay_on_one_line)
{
	recording_owner owner;
	const std::string user(300, 'u');
	const auto h = make_handler(owner, "http://" + user + ":pw@127.0.0.1:80/");
	const std::string &request = h->get_request();
	const size_t start = request.find("Authorization: Basic ");
	ASSERT_NE(start, std::string::npos);
	const size_t end = request.find("\r\n", start);
	const std::string value = request.substr(start + 21, end - start - 21);
	EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
	// Base64 of 303 bytes: 404 characters, no padding.
	EXPECT_EQ(value.size(), 404u);
}

TEST(socket_request, set_path_rebuilds_the_request)
{
	recording_owner owner;
	const auto h = make_handler(owner, "http://127.0.0.1:80/api?x=1");
	h->set_path("/watch");
	EXPECT_EQ(h->get_request().rfind("GET /watch?x=1 HTTP/1.1\r\n", 0), 0u) << h->get_request();
}

TEST(socket_request, send_refuses_a_bad_state)
{
	recording_owner owner;
	const auto h = make_handler(owner, "http://127.0.0.1:80/");
	try
	{
		h->send_request();
		FAIL() << "no exception";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_STREQ(e.what(), "Socket handler (h1) send: invalid socket.");
	}
}
