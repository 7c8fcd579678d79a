#include "http/trovi_curl.h"

#include "fake_k8s_api.h"
#include "hostile_peer.h"
#include "test_files.h"
#include "trovi_exception.h"
#include "trovi_log_recorder.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

namespace
{
constexpr long TIMEOUT_MS = 5000;

std::string redirect(int status, const std::string &location_line)
{
	return "HTTP/1.1 " + std::to_string(status) + " Moved\r\n" + location_line +
	       "Content-Length: 0\r\n\r\n";
}

bool has_line(const std::string &head, const std::string &line)
{
	return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

bool has_authorization(const std::string &head)
{
	return head.find("\r\nAuthorization:") != std::string::npos;
}
} // namespace

TEST(trovi_curl, status_decides_success_and_logged_phrase)
{
	struct
	{
		int status;
		const char *reason;
		bool ok;
		const char *logged;
	} cases[] = {
	    {200, "OK", true, nullptr},
	    {304, "Not Modified", true, nullptr},
	    {404, "Not Found", false, "]: 404 (Not Found)"},
	    {599, "Whatever", false, "]: 599 ()"},
	};
	for(const auto &c : cases)
	{
		fake_k8s_api api;
		api.answer("/doc", {http_sized_response("body", c.status, c.reason)});
		trovi_log_recorder log;
		trovi_curl client(uri(api.url("u:secret@") + "/doc"), TIMEOUT_MS);
		std::ostringstream out;
		EXPECT_EQ(c.ok, client.get_data(out)) << c.status;
		EXPECT_EQ(c.status, client.get_status_code());
		if(c.ok)
		{
			EXPECT_EQ(c.status == 304 ? "" : "body", out.str());
		}
		if(c.logged != nullptr)
		{
			EXPECT_EQ(
			    1u,
			    log.count("CURL HTTP error while accessing [http://***:***@127.0.0.1:" +
			              std::to_string(api.port()) + "/doc" + c.logged))
			    << c.status;
		}
		EXPECT_EQ(0u, log.count("secret"));
	}
}

TEST(trovi_curl, transfer_failure_gives_libcurl_text_and_masked_report)
{
	uint16_t port = 0;
	{
		fake_k8s_api gone;
		port = gone.port();
	}
	const uri url("http://u:secret@127.0.0.1:" + std::to_string(port) + "/x");
	trovi_log_recorder log;
	trovi_curl client(url, TIMEOUT_MS);
	std::ostringstream out;
	EXPECT_FALSE(client.get_data(out));
	EXPECT_EQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), out.str());
	EXPECT_EQ(0u, log.count("CURL error while connecting to "));
	EXPECT_EQ("", client.get_data(true));
	EXPECT_EQ(1u, log.count("CURL error while connecting to http://***:***@127.0.0.1:" +
	                        std::to_string(port) + "/x, response: ["));
	EXPECT_EQ(0u, log.count("secret"));
	EXPECT_EQ("", client.get_data(false));
	EXPECT_EQ(1u, log.count("CURL error while connecting to "));
}

TEST(trovi_curl, body_is_bounded_as_decoded)
{
	// 16 MiB of blanks compress to a few KiB: the wire bytes alone would pass.
	fake_k8s_api api;
	api.answer("/doc", {tvx_test::hostile_http::deflate_bomb(16 << 20)});
	const struct
	{
		size_t max_body;
		bool ok;
		size_t size;
	} cases[] = {{1 << 20, false, 0}, {32 << 20, true, 16 << 20}};
	for(const auto &c : cases)
	{
		trovi_log_recorder log;
		trovi_curl client(uri(api.url() + "/doc"), TIMEOUT_MS);
		client.set_max_body(c.max_body);
		std::ostringstream out;
		EXPECT_EQ(c.ok, client.get_data(out)) << c.max_body;
		if(c.ok)
		{
			EXPECT_EQ(c.size, out.str().size());
			continue;
		}
		const std::string expected = "response from [" + api.url() + "/doc] exceeds " +
		                             std::to_string(c.max_body) + " bytes";
		EXPECT_EQ(expected, out.str());
		EXPECT_EQ(1u, log.count(expected));
	}
}

TEST(trovi_curl, connect_time_out_is_whole_seconds)
{
	const struct
	{
		long total_ms;
		long connect_s;
	} cases[] = {{1500, 1}, {999, 0}, {0, 0}, {5000, 5}};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.connect_s, trovi_curl::connect_timeout_s(c.total_ms)) << c.total_ms;
	}
}

TEST(trovi_curl, check_error_throws_only_for_codes_libcurl_lacks)
{
	const struct
	{
		unsigned code;
		bool flag;
		bool throws;
	} cases[] = {
	    {CURLE_OK, true, false},
	    {CURLE_COULDNT_CONNECT, true, false},
	    {95, true, false}, // beyond the codes of older releases
	    {CURL_LAST - 1, true, false},
	    {CURL_LAST, true, true},
	    {CURL_LAST + 50, true, true},
	    {CURL_LAST + 50, false, false},
	};
	for(const auto &c : cases)
	{
		if(c.throws)
		{
			try
			{
				trovi_curl::check_error(c.code, c.flag);
				ADD_FAILURE() << c.code;
			}
			catch(const trovi_exception &e)
			{
				EXPECT_EQ("Invalid CURL return value:" + std::to_string(c.code),
				          e.what());
			}
		}
		else
		{
			EXPECT_NO_THROW(trovi_curl::check_error(c.code, c.flag)) << c.code;
		}
	}
}

TEST(trovi_curl, redirect_statuses)
{
	for(long status = 100; status < 600; status++)
	{
		const bool expected = status == 301 || status == 302 || status == 303 ||
		                      status == 307 || status == 308;
		EXPECT_EQ(expected, trovi_curl::is_redirect(status)) << status;
	}
}

TEST(trovi_curl, relative_location_replaces_only_the_path)
{
	fake_k8s_api api;
	api.answer("/a", {redirect(302, "Location: /b\r\n")});
	api.answer("/b", {http_sized_response("at b")});
	trovi_curl client(uri(api.url("u:secret@") + "/a"), TIMEOUT_MS);
	EXPECT_EQ("at b", client.get_data(true));
	EXPECT_EQ(api.url("u:secret@") + "/b", client.get_url().to_string(true));
	ASSERT_EQ(2u, api.requests().size());
	EXPECT_EQ(api.requests()[0].head.substr(api.requests()[0].head.find("\r\nAuthorization:")),
	          api.requests()[1].head.substr(api.requests()[1].head.find("\r\nAuthorization:")));
	EXPECT_TRUE(has_authorization(api.requests()[1].head));
}

TEST(trovi_curl, location_field_is_matched_by_name_in_any_case)
{
	const struct
	{
		const char *line;
		bool followed;
	} cases[] = {
	    {"Location: /b\r\n", true},          {"location: /b\r\n", true},
	    {"LOCATION:/b\r\n", true},           {"Content-Location: /b\r\n", false},
	    {"X-Note: Location: /b\r\n", false}, {"Location: \r\n", false},
	};
	for(const auto &c : cases)
	{
		fake_k8s_api api;
		api.answer("/a", {redirect(302, c.line)});
		api.answer("/b", {http_sized_response("at b")});
		trovi_log_recorder log;
		trovi_curl client(uri(api.url() + "/a"), TIMEOUT_MS);
		std::ostringstream out;
		EXPECT_TRUE(client.get_data(out)) << c.line;
		EXPECT_EQ(c.followed ? "at b" : "", out.str()) << c.line;
		EXPECT_EQ(c.followed ? 0u : 1u, log.count("], but location not found.")) << c.line;
	}
}

TEST(trovi_curl, location_of_an_earlier_response_is_not_followed_again)
{
	fake_k8s_api api;
	api.answer("/a", {redirect(302, "Location: /b\r\n")});
	api.answer("/b", {redirect(302, "")});
	trovi_log_recorder log;
	trovi_curl client(uri(api.url() + "/a"), TIMEOUT_MS);
	std::ostringstream out;
	EXPECT_TRUE(client.get_data(out));
	EXPECT_EQ(1u, api.count("/b"));
	EXPECT_EQ(1u, log.count("], but location not found."));
}

TEST(trovi_curl, credentials_go_only_to_their_origin)
{
	fake_k8s_api home;
	fake_k8s_api other;
	home.answer("/same", {redirect(307, "Location: " + home.url() + "/landed\r\n")});
	home.answer("/away", {redirect(307, "Location: " + other.url() + "/landed\r\n")});
	home.answer("/landed", {http_sized_response("home")});
	other.answer("/landed", {http_sized_response("other")});
	const struct
	{
		const char *path;
		fake_k8s_api *target;
		const char *body;
		bool credentials;
	} cases[] = {{"/same", &home, "home", true}, {"/away", &other, "other", false}};
	for(const auto &c : cases)
	{
		trovi_curl client(uri(home.url("u:secret@") + c.path), TIMEOUT_MS);
		client.extra_headers().add("Authorization: token=abc");
		client.extra_headers().add("X-Extra: kept");
		EXPECT_EQ(c.body, client.get_data(true)) << c.path;
		const std::string head = c.target->requests().back().head;
		EXPECT_EQ(c.credentials, has_authorization(head)) << c.path;
		EXPECT_EQ(c.credentials, has_line(head, "Authorization: token=abc")) << c.path;
		EXPECT_TRUE(has_line(head, "X-Extra: kept")) << c.path;
		EXPECT_EQ(c.credentials, !client.get_url().get_user().empty()) << c.path;
	}
}

TEST(trovi_curl, redirect_loop_ends_after_the_bound)
{
	fake_k8s_api api;
	api.answer("/loop", {redirect(302, "Location: /loop\r\n")});
	trovi_log_recorder log;
	trovi_curl client(uri(api.url() + "/loop"), TIMEOUT_MS);
	std::ostringstream out;
	EXPECT_FALSE(client.get_data(out));
	EXPECT_EQ(static_cast<size_t>(trovi_curl::MAX_REDIRECTS) + 1, api.count("/loop"));
	EXPECT_EQ(1u, log.count("HTTP redirect limit ("));
}

TEST(trovi_curl, redirect_to_a_local_file_is_refused)
{
	tvx_test::temp_dir dir("trovi_curl");
	const std::string file = dir.path() + "/secret.txt";
	tvx_test::write_file(file, "top secret content");
	fake_k8s_api api;
	api.answer("/a", {redirect(302, "Location: file://" + file + "\r\n")});
	trovi_curl client(uri(api.url() + "/a"), TIMEOUT_MS);
	std::ostringstream out;
	EXPECT_FALSE(client.get_data(out));
	EXPECT_EQ(std::string::npos, out.str().find("top secret"));
	EXPECT_EQ(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL), out.str());
}

TEST(trovi_curl, redirect_into_a_non_text_stream_fails)
{
	fake_k8s_api api;
	api.answer("/a", {redirect(302, "Location: /b\r\n")});
	api.answer("/b", {http_sized_response("at b")});
	trovi_log_recorder log;
	trovi_curl client(uri(api.url() + "/a"), TIMEOUT_MS);
	std::stringstream out;
	EXPECT_FALSE(client.get_data(out));
	EXPECT_EQ(1u, log.count("but output stream can not be obtained (dynamic cast failed)."));
}

TEST(trovi_curl, post_body_reaches_the_server)
{
	fake_k8s_api api;
	api.answer("/login", {http_sized_response("{}")});
	trovi_curl client(uri(api.url() + "/login"), TIMEOUT_MS);
	client.extra_headers().add("Content-Type: application/json");
	trovi_curl::check_error(curl_easy_setopt(client.easy_handle(), CURLOPT_POST, 1L));
	client.set_body("{\"uid\":\"me\"}\n");
	EXPECT_EQ("{}", client.get_data(true));
	const auto request = api.requests().at(0);
	EXPECT_EQ(0u, request.head.find("POST /login "));
	EXPECT_TRUE(has_line(request.head, "Content-Length: 13"));
	EXPECT_EQ(std::string::npos, request.head.find("Transfer-Encoding"));
	EXPECT_EQ("{\"uid\":\"me\"}\n", request.body);
}

TEST(trovi_curl, set_body_twice_appends_and_adds_a_second_length)
{
	fake_k8s_api api;
	api.answer("/p", {http_sized_response("{}")});
	trovi_curl client(uri(api.url() + "/p"), TIMEOUT_MS);
	trovi_curl::check_error(curl_easy_setopt(client.easy_handle(), CURLOPT_POST, 1L));
	client.set_body("abc");
	client.set_body("def");
	client.get_data(true);
	const auto request = api.requests().at(0);
	const std::string line = "\r\nContent-Length: 3\r\n";
	const size_t first = request.head.find(line);
	ASSERT_NE(std::string::npos, first);
	EXPECT_NE(std::string::npos, request.head.find(line, first + 1));
	// The server reads as many bytes as the first line announces: the first body.
	EXPECT_EQ("abc", request.body);
}

TEST(trovi_curl, extra_headers_replace_the_bearer_token)
{
	tvx_test::temp_dir dir("trovi_curl");
	const std::string token_file = dir.path() + "/token";
	tvx_test::write_file(token_file, "tok123\n");
	const struct
	{
		bool extra;
		bool bearer_sent;
	} cases[] = {{false, true}, {true, false}};
	for(const auto &c : cases)
	{
		fake_k8s_api api;
		api.answer("/t", {http_sized_response("{}")});
		trovi_curl client(uri(api.url() + "/t"), token_file, TIMEOUT_MS);
		if(c.extra)
		{
			client.extra_headers().add("X-Extra: 1");
		}
		client.get_data(true);
		const std::string head = api.requests().at(0).head;
		EXPECT_EQ(c.bearer_sent, has_line(head, "Authorization: Bearer tok123")) << c.extra;
		EXPECT_EQ(c.extra, has_line(head, "X-Extra: 1"));
	}
}

TEST(trovi_curl, debug_trace_masks_authorization_values)
{
	fake_k8s_api api;
	api.answer("/d", {http_sized_response("{}")});
	trovi_log_recorder log;
	trovi_curl client(uri(api.url("user:hunter2@") + "/d"), TIMEOUT_MS, true);
	client.extra_headers().add("Authorization: token=tok-secret");
	client.get_data(true);
	EXPECT_TRUE(has_authorization(api.requests().at(0).head));
	EXPECT_GT(log.count("=> Send header"), 0u);
	// base64 of "user:hunter2"
	EXPECT_EQ(0u, log.count("dXNlcjpodW50ZXIy"));
	EXPECT_EQ(0u, log.count("tok-secret"));
	EXPECT_EQ(0u, log.count("hunter2"));
}

TEST(trovi_curl, mask_authorization_keeps_other_lines)
{
	const struct
	{
		const char *text;
		const char *masked;
	} cases[] = {
	    {"GET / HTTP/1.1\r\nAuthorization: Basic abc\r\nHost: h\r\n\r\n",
	     "GET / HTTP/1.1\r\nAuthorization: ********\r\nHost: h\r\n\r\n"},
	    {"authorization: token=x\r\n", "authorization: ********\r\n"},
	    {"X-Authorization: y\r\n", "X-Authorization: y\r\n"},
	    {"Authorization: z", "Authorization: ********"},
	    {"", ""},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.masked, trovi_curl::mask_authorization(c.text)) << c.text;
	}
}

TEST(trovi_curl, dump_rows)
{
	trovi_log_recorder log;
	const std::string data = "ab\r\ncd";
	trovi_curl::dump("=> Send data", reinterpret_cast<const unsigned char *>(data.data()),
	                 data.size(), true);
	trovi_curl::dump("<= Recv data", reinterpret_cast<const unsigned char *>(data.data()),
	                 data.size(), false);
	const auto lines = log.lines();
	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ("CURL: => Send data, 0000000006 bytes (0x00000006)\n0000: ab\n0004: cd\n",
	          lines[0].first);
	EXPECT_EQ("CURL: <= Recv data, 0000000006 bytes (0x00000006)\n0000: 61 62 0d 0a 63 64 " +
	              std::string(30, ' ') + "ab..cd\n",
	          lines[1].first);
}
