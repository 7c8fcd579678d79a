// The request line and the Host and User-Agent headers read from a request's
// first bytes: headers count only at the start of a line, and the data ends
// at its first NUL.
#include "protocols/trovi_http_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{
struct request_case
{
	const char *name;
	std::string data;
	bool valid;
	// The method's letter, then host and path; empty for none.
	std::string url;
	std::string agent;
};

void PrintTo(const request_case &c, std::ostream *os)
{
	*os << c.name;
}

class http_request_scan : public ::testing::TestWithParam<request_case>
{
};

TEST_P(http_request_scan, finds_the_url_and_headers_where_a_line_starts)
{
	const request_case &c = GetParam();
	trovi_http_parser parser;
	parser.m_method = 'G';
	const bool valid =
	    parser.parse_request(c.data.data(), static_cast<uint32_t>(c.data.size()));
	EXPECT_EQ(valid, c.valid);
	EXPECT_EQ(parser.m_url == nullptr ? std::string() : std::string(parser.m_url), c.url);
	EXPECT_EQ(parser.m_agent == nullptr ? std::string() : std::string(parser.m_agent), c.agent);
}

const request_case c_cases[] = {
    {"host_and_agent", "GET /a HTTP/1.1\r\nHost: h1\r\nUser-Agent: ua\r\n\r\n", true, "Gh1/a",
     "ua"},
    {"headers_after_long_lines",
     "GET /b HTTP/1.1\r\nAccept: " + std::string(300, 'x') + "\r\nX-Host: no\r\nhost: h2\r\n" +
         "user-agent: ub\r\n",
     true, "Gh2/b", "ub"},
    {"a_header_name_inside_a_line_is_no_header",
     "GET /c HTTP/1.1\r\nX: Host: no User-Agent: no\r\n", true, "G/c", ""},
    {"a_nul_before_the_header_line_ends_the_scan",
     std::string("GET /d HTTP/1.1\r\nX: a\0b\r\nHost: h3\r\n", 36), true, "G/d", ""},
    {"a_nul_deep_in_a_long_line_ends_the_scan",
     "GET /k HTTP/1.1\r\nCookie: " + std::string(21, 'c') + std::string(1, '\0') +
         std::string(30, 'd') + "\r\nHost: hk\r\nUser-Agent: uk\r\n",
     true, "G/k", ""},
    {"line_ends_found_past_long_lines",
     "GET /l HTTP/1.1\r\nCookie: " + std::string(45, 'c') + "\r\nX: 1\r\nHost: hl\r\n" +
         std::string(9, 'e') + "\nUser-Agent: ul\n",
     true, "Ghl/l", "ul"},
    {"a_nul_at_a_line_start_ends_the_scan", std::string("GET /e HTTP/1.1\r\n\0Host: h4\r\n", 28),
     true, "G/e", ""},
    {"an_empty_line_then_a_header", "GET /f HTTP/1.1\n\nHost: h5\n", true, "Gh5/f", ""},
    {"a_header_without_its_line_end", "GET /g HTTP/1.1\r\nHost: h6", true, "G/g", ""},
    {"only_the_first_two_headers_count",
     "GET /h HTTP/1.1\r\nUser-Agent: u1\r\nHost: h7\r\nUser-Agent: u2\r\n", true, "Gh7/h", "u1"},
    {"no_url_end", "GET /i", false, "", ""},
    {"a_nul_inside_the_url", std::string("GET /j\0 HTTP/1.1\r\n", 18), false, "", ""},
};

INSTANTIATE_TEST_SUITE_P(requests, http_request_scan, ::testing::ValuesIn(c_cases),
                         [](const ::testing::TestParamInfo<request_case> &info)
                         { return std::string(info.param.name); });
} // namespace

namespace
{
// A parser with more state than the base: its blocks are bigger.
class wider_parser : public trovi_http_parser
{
public:
	char m_extra[512];
};
} // namespace

TEST(http_parser_blocks, each_new_parser_starts_afresh_in_a_block_of_its_own)
{
	const std::string request = "GET /a HTTP/1.1\r\nHost: h\r\nUser-Agent: u\r\n";
	for(int round = 0; round < 3; round++)
	{
		std::vector<trovi_http_parser *> parsers;
		for(int i = 0; i < 4; i++)
		{
			parsers.push_back(new trovi_http_parser());
		}
		for(size_t i = 0; i < parsers.size(); i++)
		{
			trovi_http_parser *parser = parsers[i];
			EXPECT_EQ(nullptr, parser->m_url);
			EXPECT_EQ(nullptr, parser->m_agent);
			EXPECT_EQ(static_cast<uint32_t>('n'), parser->m_method);
			EXPECT_FALSE(parser->m_is_req_valid);
			parser->m_method = 'G' + static_cast<uint32_t>(i);
			ASSERT_TRUE(parser->parse_request(request.data(),
			                                  static_cast<uint32_t>(request.size())));
		}
		for(size_t i = 0; i < parsers.size(); i++)
		{
			// No other parser writes into this one's strings.
			EXPECT_EQ(std::string(1, static_cast<char>('G' + i)) + "h/a",
			          parsers[i]->m_url);
		}
		for(trovi_http_parser *parser : parsers)
		{
			delete parser;
		}
		// A bigger parser never gets a block a smaller one left.
		auto *wide = new wider_parser();
		memset(wide->m_extra, 'x', sizeof(wide->m_extra));
		EXPECT_EQ(nullptr, wide->m_url);
		trovi_protocol_parser *as_base = wide;
		delete as_base;
	}
}
