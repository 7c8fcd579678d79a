// The request line and the Host and User-Agent headers read from a request's
// first bytes: headers count only at the start of a line, and the data ends
// at its first NUL. The status code and Content-Type of a response. Every
// buffer is an allocation of exactly its size, so ASan sees any overread of
// the word-at-a-time scans.
#include "parser_feed.h"
#include "protocols/trovi_http_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using tr_t = trovi_partial_transaction;
using namespace std::string_literals;

bool parse_request(trovi_http_parser &parser, const std::string &data)
{
	const std::vector<char> exact(data.begin(), data.end());
	return parser.parse_request(exact.data(), static_cast<uint32_t>(exact.size()));
}

bool parse_response(trovi_http_parser &parser, const std::string &data)
{
	const std::vector<char> exact(data.begin(), data.end());
	return parser.parse_response(exact.data(), static_cast<uint32_t>(exact.size()));
}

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

// A row of any case table below names its test.
template <typename row> std::string row_name(const ::testing::TestParamInfo<row> &info)
{
	return info.param.name;
}

class http_request_scan : public ::testing::TestWithParam<request_case>
{
};

TEST_P(http_request_scan, finds_the_url_and_headers_where_a_line_starts)
{
	const request_case &c = GetParam();
	trovi_http_parser parser;
	parser.m_method = 'G';
	EXPECT_EQ(parse_request(parser, c.data), c.valid);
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
    {"names_in_any_case", "GET /m HTTP/1.1\r\nHOST: HM\r\nuSeR-aGeNt: Um\r\n", true, "GHM/m", "Um"},
    {"a_line_end_cut_after_its_cr", "GET /n HTTP/1.1\r\nUser-Agent: un\r\nHost: hn\r", true,
     "Ghn/n", "un"},
    {"a_buffer_ending_inside_a_name", "GET /o HTTP/1.1\r\nHost: ho\r\nUser-Ag", true, "Gho/o", ""},
    {"a_buffer_ending_inside_the_host_name", "GET /p HTTP/1.1\r\nHos", true, "G/p", ""},
    {"a_nul_inside_a_host_value_ends_the_scan_behind_it",
     "GET /q HTTP/1.1\r\nHost: a\0b\r\nUser-Agent: uq\r\n"s, true, "Ga", ""},
    {"a_value_taken_at_its_offset_past_a_short_line", "GET /r HTTP/1.1\r\nhos\n\nab\r\n", true,
     "Gab/r", ""},
    {"query_and_parameters_dropped", "GET /s;jsessionid=1?x=2 HTTP/1.1\r\nHost: hs\r\n", true,
     "Ghs/s", ""},
    {"url_bytes_one_bit_from_a_separator", "GET /!\"$(0`:9+{>=7\x7f\xa0\xbb\xbf HTTP/1.1\r\n", true,
     "G/!\"$(0`:9+{>=7\x7f\xa0\xbb\xbf", ""},
    {"a_short_url_ending_the_data", "GET /=:+?", true, "G/=:+", ""},
    {"a_cr_without_lf_starts_no_line", "GET /t HTTP/1.1\r\nX: a\rHost: no\rUser-Agent: no\r\n",
     true, "G/t", ""},
    {"a_header_line_after_a_lone_lf_at_the_end", "GET /u HTTP/1.1\n", true, "G/u", ""},
};

INSTANTIATE_TEST_SUITE_P(requests, http_request_scan, ::testing::ValuesIn(c_cases),
                         row_name<request_case>);
} // namespace

namespace
{
struct read_case
{
	const char *name;
	std::vector<std::pair<tr_t::direction, std::string>> reads;
	std::string url;
	std::string agent;
	bool valid;
	int32_t status;
	std::string content_type;
};

void PrintTo(const read_case &c, std::ostream *os)
{
	*os << c.name;
}

using http_reads = ::testing::TestWithParam<read_case>;

// Every read is judged alone: what a later read of the same direction holds
// is no part of the message the first one started.
TEST_P(http_reads, give_the_request_and_response_fields)
{
	const read_case &c = GetParam();
	trovi_http_parser parser;
	parser_feed feed(&parser, client);
	for(const auto &read : c.reads)
	{
		feed.feed(read.first, read.second);
	}
	EXPECT_EQ(c.url, text_or_null(parser.m_url));
	EXPECT_EQ(c.agent, text_or_null(parser.m_agent));
	EXPECT_EQ(c.valid, parser.m_is_valid);
	EXPECT_EQ(c.status, parser.m_status_code);
	EXPECT_EQ(c.content_type, text_or_null(parser.m_content_type));
}

// The responses' reads behind a request for "/".
std::vector<std::pair<tr_t::direction, std::string>>
answers(std::initializer_list<std::string> responses)
{
	std::vector<std::pair<tr_t::direction, std::string>> reads = {
	    {tr_t::DIR_OUT, "GET / HTTP/1.1\r\n\r\n"}};
	for(const std::string &r : responses)
	{
		reads.push_back({tr_t::DIR_IN, r});
	}
	return reads;
}

const read_case c_reads[] = {
    {"status_and_type", answers({"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n"}),
     "g/", "(null)", true, 404, "text/html"},
    {"a_letter_in_the_status_code", answers({"HTTP/1.1 2x0 OK\r\nContent-Type: a\r\n"}), "g/",
     "(null)", false, 0, "(null)"},
    {"no_reason_phrase", answers({"HTTP/1.1 200\r\nContent-Type: a\r\n"}), "g/", "(null)", false, 0,
     "(null)"},
    {"a_nul_before_the_status_code_ends", answers({"HTTP/1.1 2\0 OK\r\n"s}), "g/", "(null)", false,
     0, "(null)"},
    {"no_second_blank", answers({"HTTP/1.1 200"}), "g/", "(null)", false, 0, "(null)"},
    {"a_name_in_any_case_anywhere_in_a_line",
     answers({"HTTP/1.1 200 OK\r\nX-Original-CONTENT-TYPE: text/x\r\n"}), "g/", "(null)", true, 200,
     "text/x"},
    {"a_type_line_cut_after_its_cr", answers({"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r"}),
     "g/", "(null)", true, 200, "text/plain"},
    {"a_type_without_its_line_end", answers({"HTTP/1.1 200 OK\r\nContent-Type: text/pl"}), "g/",
     "(null)", true, 200, "(null)"},
    {"a_nul_before_the_name_ends_the_scan",
     answers({"HTTP/1.1 200 OK\r\nX: \0\r\nContent-Type: a\r\n"s}), "g/", "(null)", true, 200,
     "(null)"},
    {"a_nul_inside_the_value", answers({"HTTP/1.1 200 OK\r\nContent-Type: a\0b\r\n"s}), "g/",
     "(null)", true, 200, "a"},
    {"a_name_13_bytes_from_the_end", answers({"HTTP/1.1 200 OK\r\ncontent-type:"}), "g/", "(null)",
     true, 200, "(null)"},
    {"an_empty_value_14_bytes_from_the_end", answers({"HTTP/1.1 200 OK\r\nContent-Type:\n"}), "g/",
     "(null)", true, 200, ""},
    {"a_name_cut_by_the_end", answers({"HTTP/1.1 200 OK\r\nContent-Ty"}), "g/", "(null)", true, 200,
     "(null)"},
    {"a_response_while_the_last_is_valid_keeps_its_status",
     answers({"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 500 Oops\r\nContent-Type: b\r\n"}), "g/",
     "(null)", true, 200, "b"},
    {"a_host_split_across_reads",
     {{tr_t::DIR_OUT, "GET /a HTTP/1.1\r\nHost: exa"},
      {tr_t::DIR_OUT, "mple\r\nUser-Agent: u\r\n\r\n"}},
     "g/a",
     "(null)",
     false,
     0,
     "(null)"},
    {"a_line_end_cut_between_cr_and_lf",
     {{tr_t::DIR_OUT, "GET /b HTTP/1.1\r\nHost: hb\r"}, {tr_t::DIR_OUT, "\nUser-Agent: ub\r\n"}},
     "ghb/b",
     "(null)",
     false,
     0,
     "(null)"},
    {"a_content_type_split_across_reads",
     answers({"HTTP/1.1 200 OK\r\nContent-Ty", "pe: text/html\r\n\r\n"}), "g/", "(null)", true, 200,
     "(null)"},
    {"a_status_line_split_across_reads", answers({"HTTP/1.1 20", "0 OK\r\nContent-Type: a\r\n"}),
     "g/", "(null)", false, 0, "(null)"},
};

INSTANTIATE_TEST_SUITE_P(reads, http_reads, ::testing::ValuesIn(c_reads), row_name<read_case>);

// The scans go eight bytes at a time and finish byte by byte: a name or a
// separator found at every offset, near the data's end, among look-alikes.
TEST(http_scan_offsets, a_url_end_and_a_content_type_found_at_every_offset)
{
	for(uint32_t n = 0; n < 24; n++)
	{
		SCOPED_TRACE("offset " + std::to_string(n));
		const std::string path = "/" + std::string(n, 'u');
		for(const char *separator : {" ", ";", "?"})
		{
			trovi_http_parser parser;
			parser.m_method = 'g';
			EXPECT_TRUE(parse_request(parser, "GET " + path + separator));
			EXPECT_EQ("g" + path, text_or_null(parser.m_url));
			// The separator is what ends the URL.
			EXPECT_FALSE(parse_request(parser, "GET " + path));
		}
		std::string filler;
		for(uint32_t i = 0; i < n; i++)
		{
			filler.push_back("cy-\r"[i % 4]);
		}
		for(const std::string &line :
		    {std::string("Content-Type: t\r\n"), std::string("cONTENT-tYPE:\r")})
		{
			trovi_http_parser parser;
			EXPECT_TRUE(parse_response(parser, "HTTP/1.1 200 OK\r\n" + filler + line));
			EXPECT_EQ(line[0] == 'C' ? "t" : "", text_or_null(parser.m_content_type));
			// Cut within 13 bytes of its start, the name is too near the end.
			for(size_t cut : {11, 12, 13})
			{
				parse_response(parser, "HTTP/1.1 200 OK\r\n" + filler +
				                           line.substr(0, cut));
				EXPECT_EQ("(null)", text_or_null(parser.m_content_type));
			}
		}
	}
}
// The header walk, line by line: header lines, look-alikes, NULs and cuts at
// every offset behind a line of growing length.
TEST(http_scan_offsets, header_lines_found_at_every_offset)
{
	for(uint32_t n = 0; n < 40; n++)
	{
		SCOPED_TRACE("offset " + std::to_string(n));
		// Look-alikes: the names' first letters, not after a line feed; a CR
		// alone ends no line.
		std::string filler;
		for(uint32_t i = 0; i < n; i++)
		{
			filler.push_back("hU\rx"[i % 4]);
		}
		const std::string head = "GET /a HTTP/1.1\r\nX: " + filler + "\r\n";
		trovi_http_parser parser;
		parser.m_method = 'g';
		EXPECT_TRUE(parse_request(parser, head + "hOsT: h\r\nuSER-aGENT: u\r\n"));
		EXPECT_EQ("gh/a", text_or_null(parser.m_url));
		EXPECT_EQ("u", text_or_null(parser.m_agent));
		EXPECT_TRUE(parse_request(parser, head + "Hxst: h\r\nUser-Agxnt: u\r\n"));
		EXPECT_EQ("g/a", text_or_null(parser.m_url));
		EXPECT_EQ("(null)", text_or_null(parser.m_agent));
		// Nothing counts past the data's first NUL.
		EXPECT_TRUE(parse_request(parser, head + std::string(1, '\0') + "Host: h\r\n"));
		EXPECT_EQ("g/a", text_or_null(parser.m_url));
		std::string cut_by_nul = head + "Host: h\r\n";
		cut_by_nul[cut_by_nul.size() - 11 - n / 2] = '\0';
		EXPECT_TRUE(parse_request(parser, cut_by_nul));
		EXPECT_EQ("g/a", text_or_null(parser.m_url));
		// A header cut by the buffer's end counts only with its line end.
		const std::string full = head + "Host: hh\r\n";
		for(size_t cut = head.size(); cut <= full.size(); cut++)
		{
			SCOPED_TRACE("cut " + std::to_string(cut));
			EXPECT_TRUE(parse_request(parser, full.substr(0, cut)));
			EXPECT_EQ(cut > head.size() + 8 ? "ghh/a" : "g/a",
			          text_or_null(parser.m_url));
		}
	}
}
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
