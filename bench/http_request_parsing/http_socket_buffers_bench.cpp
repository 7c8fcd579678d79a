// Cost per byte of an HTTP socket's buffers through the analyzer's HTTP
// parser, fed as the partial transaction feeds it (should_parse, then the
// request or the response parse), beside a memchr pass over the same bytes.
// Shapes: small GETs on one connection (1, 4, 16 exchanges), a large header
// block and a body the parser has no use for (1x, 4x, 16x their size).
// http_instructions.sh divides the instructions of one feed by its bytes.
#include "protocols/trovi_http_parser.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using tr_t = trovi_partial_transaction;

struct buffer
{
	tr_t::direction dir;
	std::string bytes;
};

using connection = std::vector<buffer>;

std::string repeat(const std::string &s, int n)
{
	std::string out;
	for(int i = 0; i < n; i++)
	{
		out += s;
	}
	return out;
}

// A service's small JSON GET and its answer, n times on one connection.
connection small_gets(int n)
{
	const buffer request = {tr_t::DIR_OUT, "GET /api/v1/items/42?fields=name,price HTTP/1.1\r\n"
	                                       "Host: inventory.internal:8080\r\n"
	                                       "User-Agent: Go-http-client/1.1\r\n"
	                                       "Accept: application/json\r\n"
	                                       "Accept-Encoding: gzip\r\n\r\n"};
	const buffer response = {tr_t::DIR_IN, "HTTP/1.1 200 OK\r\n"
	                                       "Content-Type: application/json\r\n"
	                                       "Date: Tue, 29 Dec 2026 06:00:00 GMT\r\n"
	                                       "Content-Length: 36\r\n\r\n"
	                                       "{\"id\":42,\"name\":\"widget\",\"price\":7}\n"};
	connection c;
	for(int i = 0; i < n; i++)
	{
		c.push_back(request);
		c.push_back(response);
	}
	return c;
}

// A proxied page request whose forwarded headers and cookies come before its
// User-Agent, and a page answer whose security headers and cookies come
// before its Content-Type; about 1.4 KB of header lines per unit.
connection header_block(int units)
{
	const std::string forwarded =
	    "X-Forwarded-For: 203.0.113.7, 10.20.30.40\r\n"
	    "X-Request-Id: 6f1c2b9e-44a1-4c1e-9d7e-0b8f2a6c3d11\r\n"
	    "traceparent: 00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01\r\n"
	    "Cookie: session=9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d; theme=dark; "
	    "consent=analytics:0,ads:0; cart=3f2e1d0c\r\n"
	    "Accept-Language: en-GB,en;q=0.9,de;q=0.6\r\n"
	    "Authorization: Bearer eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9."
	    "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIn0.c2lnbmF0dXJl\r\n"
	    "Cache-Control: no-cache\r\n";
	const std::string security =
	    "Set-Cookie: sid=0f1e2d3c4b5a69788796a5b4c3d2e1f0; Path=/; HttpOnly; Secure; "
	    "SameSite=Lax\r\n"
	    "Strict-Transport-Security: max-age=63072000; includeSubDomains; preload\r\n"
	    "Content-Security-Policy: default-src 'self'; script-src 'self' cdn.example.net; "
	    "img-src * data:; frame-ancestors 'none'\r\n"
	    "X-Frame-Options: DENY\r\n"
	    "Cache-Control: private, max-age=0, must-revalidate\r\n"
	    "Vary: Accept-Encoding, Cookie\r\n";
	connection c;
	c.push_back({tr_t::DIR_OUT, "GET /account/orders?page=2 HTTP/1.1\r\n"
	                            "Host: shop.example.com\r\n"
	                            "Accept: text/html,application/xhtml+xml\r\n" +
	                                repeat(forwarded, units) +
	                                "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) "
	                                "Gecko/20100101 Firefox/120.0\r\n\r\n"});
	c.push_back({tr_t::DIR_IN, "HTTP/1.1 200 OK\r\nServer: nginx\r\n"
	                           "Date: Tue, 29 Dec 2026 06:00:00 GMT\r\n" +
	                               repeat(security, units) +
	                               "Content-Type: text/html; charset=utf-8\r\n"
	                               "Content-Length: 0\r\n\r\n"});
	return c;
}

// An upload without User-Agent and its answer without Content-Type, each
// with a JSON body of about 2 KB per unit in the same buffer, the answer's
// body going on in a second read.
connection body(int units)
{
	const std::string record =
	    "{\"ts\":1767002400,\"host\":\"node-17\",\"level\":\"info\",\"msg\":\"cache "
	    "refreshed\",\"keys\":1024,\"took_ms\":12.5}\n";
	std::string json;
	while(json.size() < 2048u * static_cast<size_t>(units))
	{
		json += record;
	}
	const std::string length = std::to_string(json.size());
	connection c;
	c.push_back({tr_t::DIR_OUT, "POST /v1/logs HTTP/1.1\r\nHost: collector:9000\r\n"
	                            "Content-Type: application/x-ndjson\r\n"
	                            "Content-Length: " +
	                                length + "\r\n\r\n" + json});
	c.push_back({tr_t::DIR_IN, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
	                           "Content-Length: " +
	                               std::to_string(2 * json.size()) + "\r\n\r\n" + json});
	c.push_back({tr_t::DIR_IN, json});
	return c;
}

connection shape(int index, int scale)
{
	switch(index)
	{
	case 0:
		return small_gets(scale);
	case 1:
		return header_block(scale);
	default:
		return body(scale);
	}
}

const char *const c_shape_names[] = {"small_get", "header_block", "body"};

size_t bytes_of(const connection &c)
{
	size_t n = 0;
	for(const buffer &b : c)
	{
		n += b.bytes.size();
	}
	return n;
}

// Every buffer as the partial transaction hands it over.
[[gnu::noinline]] uint32_t feed_buffers(trovi_http_parser &parser, const connection &c)
{
	uint32_t valid = 0;
	tr_t::direction last = tr_t::DIR_UNKNOWN;
	for(const buffer &b : c)
	{
		const uint32_t len = static_cast<uint32_t>(b.bytes.size());
		switch(parser.should_parse(nullptr, b.dir, b.dir != last, b.bytes.data(), len))
		{
		case trovi_protocol_parser::MSG_REQUEST:
			valid += parser.parse_request(b.bytes.data(), len);
			break;
		case trovi_protocol_parser::MSG_RESPONSE:
			if(parser.m_is_req_valid)
			{
				valid += parser.parse_response(b.bytes.data(), len);
			}
			break;
		default:
			break;
		}
		last = b.dir;
	}
	return valid;
}

// The anchor: one memchr over each buffer for a byte none holds.
[[gnu::noinline]] size_t memchr_buffers(const connection &c)
{
	size_t found = 0;
	for(const buffer &b : c)
	{
		found += memchr(b.bytes.data(), '\x01', b.bytes.size()) != nullptr;
	}
	return found;
}

void label(benchmark::State &state, const connection &c)
{
	// Read back by http_instructions.sh: shape name and bytes per feed.
	state.SetLabel(std::string(c_shape_names[state.range(0)]) + ":" +
	               std::to_string(bytes_of(c)));
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_of(c)));
}

void parse(benchmark::State &state)
{
	const connection c =
	    shape(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
	trovi_http_parser parser;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(feed_buffers(parser, c));
	}
	label(state, c);
}

void anchor_memchr(benchmark::State &state)
{
	const connection c =
	    shape(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(memchr_buffers(c));
	}
	label(state, c);
}

BENCHMARK(parse)->ArgsProduct({{0, 1, 2}, {1, 4, 16}})->ArgNames({"shape", "x"});
BENCHMARK(anchor_memchr)->ArgsProduct({{0, 1, 2}, {1, 4, 16}})->ArgNames({"shape", "x"});
} // namespace

BENCHMARK_MAIN();
