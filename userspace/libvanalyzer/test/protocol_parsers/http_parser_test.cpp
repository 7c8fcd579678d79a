#include "parser_feed.h"
#include "protocols/trovi_http_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using tr_t = trovi_partial_transaction;
using P = trovi_protocol_parser;

// Feeds data as the partial transaction would: should_parse first.
bool request(trovi_http_parser *parser, const std::string &data)
{
	EXPECT_EQ(P::MSG_REQUEST, parser->should_parse(nullptr, tr_t::DIR_OUT, true, data.data(),
	                                               static_cast<uint32_t>(data.size())));
	return parser->parse_request(data.data(), static_cast<uint32_t>(data.size()));
}

struct request_case
{
	const char *name;
	std::string data;
	bool valid;
	std::string url;
	std::string path;
	std::string agent;
};

class http_request : public ::testing::TestWithParam<request_case>
{
};

TEST_P(http_request, extracts_url_path_and_agent)
{
	const request_case &c = GetParam();
	trovi_http_parser parser;
	EXPECT_EQ(c.valid, request(&parser, c.data));
	EXPECT_EQ(c.valid, parser.m_is_req_valid);
	EXPECT_FALSE(parser.m_is_valid);
	if(!c.valid)
	{
		EXPECT_EQ(nullptr, parser.m_url);
		return;
	}
	EXPECT_EQ(c.url, text_or_null(parser.m_url));
	EXPECT_EQ(c.path, text_or_null(parser.m_path));
	EXPECT_EQ(c.agent, text_or_null(parser.m_agent));
}

INSTANTIATE_TEST_SUITE_P(
    cases, http_request,
    ::testing::Values(
        request_case{"host_and_query", "GET /p?q=1 HTTP/1.1\r\nHost: h\r\n\r\n", true, "gh/p", "/p",
                     "(null)"},
        request_case{"agent_then_host",
                     "POST /a/b;x HTTP/1.1\r\nUser-Agent:  curl/8\r\nHOST: example\r\n\r\n", true,
                     "pexample/a/b", "/a/b", "curl/8"},
        request_case{"absolute", "GET http://h.example/x/y HTTP/1.1\r\nHost: other\r\n\r\n", true,
                     "gh.example/x/y", "/x/y", "(null)"},
        request_case{"absolute_no_path", "GET http://h.example HTTP/1.1\r\n\r\n", true,
                     "gh.example", "(null)", "(null)"},
        request_case{"unterminated_host", "GET /p HTTP/1.1\r\nHost: h", true, "g/p", "/p",
                     "(null)"},
        request_case{"empty_host", "HEAD /p HTTP/1.1\r\nHost:\r\n", true, "h/p", "/p", "(null)"},
        // The Host of a relative URL is taken: a later line starting "hos"
        // neither replaces it nor uses up the second header slot.
        request_case{"second_hos_line_after_host",
                     "GET /p HTTP/1.1\r\nHost: h\r\nHostile: x\r\nUser-Agent: ua\r\n\r\n", true,
                     "gh/p", "/p", "ua"},
        request_case{"no_second_separator", "GET /p", false, "", "", ""},
        request_case{"nul_in_request_line", std::string("GET /p\0 HTTP/1.1\r\n", 18), false, "", "",
                     ""},
        request_case{"colon_at_the_end", "GET a: HTTP/1.1\r\n\r\n", true, "ga:", "a:", "(null)"}),
    [](const ::testing::TestParamInfo<request_case> &info) { return info.param.name; });

TEST(http_parser, should_parse_tells_requests_from_responses)
{
	struct
	{
		std::string data;
		P::msg_type kind;
		char method;
	} cases[] = {
	    {"GET /", P::MSG_REQUEST, 'g'},
	    {"POST", P::MSG_REQUEST, 'p'},
	    {"OPTIONS *", P::MSG_REQUEST, 'o'},
	    {"HEAD /", P::MSG_REQUEST, 'h'},
	    {"PUT /x", P::MSG_REQUEST, 'P'},
	    {"DELETE /", P::MSG_REQUEST, 'd'},
	    {"TRACE /", P::MSG_REQUEST, 't'},
	    {"CONNECT h", P::MSG_REQUEST, 'c'},
	    {"HTTP/1.1 200", P::MSG_RESPONSE, 'n'},
	    {"HTTP/1.", P::MSG_NONE, 'n'},
	    {"get /", P::MSG_NONE, 'n'},
	    {"GET", P::MSG_NONE, 'n'},
	};
	for(const auto &c : cases)
	{
		trovi_http_parser parser;
		EXPECT_EQ(c.kind, parser.should_parse(nullptr, tr_t::DIR_IN, false, c.data.data(),
		                                      static_cast<uint32_t>(c.data.size())))
		    << c.data;
		EXPECT_EQ(uint32_t(c.method), parser.m_method) << c.data;
	}
}

struct response_case
{
	const char *name;
	std::string data;
	bool valid;
	int32_t status;
	std::string content_type;
};

class http_response : public ::testing::TestWithParam<response_case>
{
};

TEST_P(http_response, takes_status_and_content_type)
{
	const response_case &c = GetParam();
	trovi_http_parser parser;
	ASSERT_TRUE(request(&parser, "GET / HTTP/1.1\r\n\r\n"));
	EXPECT_EQ(c.valid,
	          parser.parse_response(c.data.data(), static_cast<uint32_t>(c.data.size())));
	EXPECT_EQ(c.valid, parser.m_is_valid);
	if(c.valid)
	{
		EXPECT_EQ(c.status, parser.m_status_code);
		EXPECT_EQ(c.content_type, text_or_null(parser.m_content_type));
	}
}

INSTANTIATE_TEST_SUITE_P(
    cases, http_response,
    ::testing::Values(
        response_case{"not_found", "HTTP/1.1 404 Not Found\r\n\r\n", true, 404, "(null)"},
        response_case{"letter", "HTTP/1.1 4x4 Nope\r\n", false, 0, ""},
        response_case{"overflow", "HTTP/1.1 99999999999 Big\r\n", false, 0, ""},
        response_case{"no_reason_then_header", "HTTP/1.1 200\r\nServer: x\r\n", false, 0, ""},
        response_case{"content_type_any_case",
                      "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/html; charset=utf-8\r\n\r\n", true,
                      200, "text/html; charset=utf-8"},
        response_case{"content_type_unterminated", "HTTP/1.0 201 Created\r\nContent-Type: a/b",
                      true, 201, "(null)"},
        response_case{"content_type_mid_line", "HTTP/1.1 302 Found X-content-type: a/b\r\n", true,
                      302, "a/b"}),
    [](const ::testing::TestParamInfo<response_case> &info) { return info.param.name; });

TEST(http_parser, strings_stay_valid_while_the_storage_grows)
{
	// Each value alone overflows the inline storage; the first must survive the second.
	const std::string agent(600, 'a');
	const std::string host(900, 'h');
	const std::string data = "GET /" + std::string(300, 'p') +
	                         " HTTP/1.1\r\nUser-Agent: " + agent + "\r\nHost: " + host +
	                         "\r\n\r\n";
	trovi_http_parser parser;
	for(int round = 0; round < 2; round++)
	{
		ASSERT_TRUE(request(&parser, data));
		EXPECT_EQ(agent, text_or_null(parser.m_agent));
		EXPECT_EQ("g" + host + "/" + std::string(300, 'p'), text_or_null(parser.m_url));
		EXPECT_EQ("/" + std::string(300, 'p'), text_or_null(parser.m_path));
	}
	const std::string type(100, 't');
	const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n";
	EXPECT_TRUE(parser.parse_response(response.data(), static_cast<uint32_t>(response.size())));
	EXPECT_EQ(type, text_or_null(parser.m_content_type));
}

TEST(http_parser, a_new_request_clears_both_flags)
{
	trovi_http_parser parser;
	ASSERT_TRUE(request(&parser, "GET / HTTP/1.1\r\n\r\n"));
	const std::string ok = "HTTP/1.1 200 OK\r\n";
	ASSERT_TRUE(parser.parse_response(ok.data(), static_cast<uint32_t>(ok.size())));
	EXPECT_FALSE(parser.parse_request("", 0));
	EXPECT_FALSE(parser.m_is_valid);
	EXPECT_FALSE(parser.m_is_req_valid);
}
} // namespace
