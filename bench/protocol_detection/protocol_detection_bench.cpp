// Cost of classifying a socket's first bytes for each protocol and for bytes
// that match none, beside a 4-byte memcmp of the same data.
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "fd/trovi_fdinfo.h"
#include "protocols/protocol_http.h"
#include "protocols/protocol_manager.h"
#include "protocols/protocol_mongodb.h"
#include "protocols/protocol_mysql.h"
#include "protocols/protocol_postgres.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using tr_t = trovi_partial_transaction;

// The name only labels the output; the port goes into the socket's address and the bytes are what
// is classified.
struct sample
{
	const char *name;
	uint16_t port;
	std::string bytes;
};

// Takes numbers so that zero bytes survive; a string built from a plain literal would stop at the
// first one.
std::string raw(std::initializer_list<int> values)
{
	std::string out;
	for(int v : values)
	{
		out.push_back(static_cast<char>(v));
	}
	return out;
}

const std::vector<sample> &samples()
{
	// The position is the benchmark's argument, so a new entry also needs both DenseRange calls
	// widened. The length fields agree with the data: 16 for MySQL is the command byte plus 15
	// characters, 13 for PostgreSQL is its own 4 bytes plus 9, and 60 for MongoDB is a 16-byte
	// header plus 44.
	static const std::vector<sample> s = {
	    {"http", 80, "GET /index.html HTTP/1.1\r\nHost: example\r\n\r\n"},
	    {"mysql", 3306, raw({16, 0, 0, 0, 3}) + "SELECT * FROM t"},
	    {"postgres", 5432, "Q" + raw({0, 0, 0, 13}) + "select 1;"},
	    {"mongodb", 27017,
	     raw({60, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xd4, 7, 0, 0}) + std::string(44, '\0')},
	    {"tls", 443, raw({0x16, 3, 1, 0, 0x2e, 1, 0, 0, 0x2a, 3, 3})},
	    {"unmatched", 9000, "SSH-2.0-OpenSSH_9.2p1 Debian\r\n"},
	};
	return s;
}

void detect(benchmark::State &state)
{
	const sample &s = samples()[static_cast<size_t>(state.range(0))];
	state.SetLabel(s.name);
	protocol_manager::instance().set_enabled(true);
	protocol_http::instance().set_enabled(true);
	protocol_mysql::instance().set_enabled(true);
	protocol_postgres::instance().set_enabled(true);
	protocol_mongodb::instance().set_enabled(true);
	zek_evt_hdr header{};
	trovi_evt evt(nullptr);
	// The event keeps plain pointers to the header and the descriptor, so both must live as long
	// as the loop.
	evt.m_pevt = &header;
	trovi_fdinfo_t fd;
	fd.m_type = MORV_FD_IPV4;
	// A server socket: its outbound data is never kept for MySQL judging.
	fd.m_flags = trovi_fdinfo_t::FLAGS_ROLE_SERVER;
	fd.m_sockinfo.m_ipv4info = {1, 2, 40000, s.port, 6};
	evt.m_fdinfo = &fd;
	// One transaction serves all iterations, so anything detection stores in it is still there on
	// the next pass.
	tr_t tr;
	const uint8_t *data = reinterpret_cast<const uint8_t *>(s.bytes.data());
	const uint32_t len = static_cast<uint32_t>(s.bytes.size());
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(
		    protocol_manager::detect_proto(&evt, &tr, tr_t::DIR_OUT, data, len));
	}
}
BENCHMARK(detect)->DenseRange(0, 5);

// The anchor: one 4-byte comparison against the same bytes.
void memcmp_anchor(benchmark::State &state)
{
	const sample &s = samples()[static_cast<size_t>(state.range(0))];
	state.SetLabel(s.name);
	const char *pattern = "GET ";
	for(auto _ : state)
	{
		// Hides the pointer's value from the compiler, which could otherwise fold the comparison.
		// Every sample has at least 4 bytes to read; the shortest has 11.
		benchmark::DoNotOptimize(pattern);
		benchmark::DoNotOptimize(memcmp(s.bytes.data(), pattern, 4));
	}
}
BENCHMARK(memcmp_anchor)->DenseRange(0, 5);
} // namespace

BENCHMARK_MAIN();
