// Cost of taking URL, host and user agent from a 400-byte browser request
// with the analyzer's HTTP parser, beside a full parse of the same bytes by
// the system's http-parser library.
#include "protocols/trovi_http_parser.h"

#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <string>

namespace
{
std::string browser_request()
{
	std::string r =
	    "GET /shop/items/42?colour=blue&size=m HTTP/1.1\r\n"
	    "Host: www.example.com\r\n"
	    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 "
	    "Firefox/120.0\r\n"
	    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
	    "Accept-Language: en-GB,en;q=0.5\r\n"
	    "Accept-Encoding: gzip, deflate, br\r\n"
	    "Connection: keep-alive\r\n"
	    "Cookie: session=0123456789abcdef\r\n";
	r += "X-Pad: " + std::string(400 - r.size() - 11, 'p') + "\r\n\r\n";
	return r;
}

void trovi_parse_request(benchmark::State &state)
{
	const std::string request = browser_request();
	state.SetLabel(std::to_string(request.size()) + " bytes");
	trovi_http_parser parser;
	for(auto _ : state)
	{
		parser.should_parse(nullptr, trovi_partial_transaction::DIR_IN, true,
		                    request.data(), static_cast<uint32_t>(request.size()));
		benchmark::DoNotOptimize(
		    parser.parse_request(request.data(), static_cast<uint32_t>(request.size())));
		benchmark::DoNotOptimize(parser.m_url);
	}
}
BENCHMARK(trovi_parse_request);

int on_url(http_parser *p, const char *at, size_t len)
{
	*static_cast<size_t *>(p->data) += len + static_cast<size_t>(at[0]);
	return 0;
}

void anchor_http_parser_execute(benchmark::State &state)
{
	const std::string request = browser_request();
	state.SetLabel(std::to_string(request.size()) + " bytes");
	http_parser_settings settings;
	http_parser_settings_init(&settings);
	settings.on_url = on_url;
	size_t seen = 0;
	for(auto _ : state)
	{
		http_parser parser;
		http_parser_init(&parser, HTTP_REQUEST);
		parser.data = &seen;
		benchmark::DoNotOptimize(
		    http_parser_execute(&parser, &settings, request.data(), request.size()));
	}
	benchmark::DoNotOptimize(seen);
}
BENCHMARK(anchor_http_parser_execute);
} // namespace

BENCHMARK_MAIN();
