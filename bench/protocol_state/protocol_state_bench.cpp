// Cost of recording one HTTP transaction in a protocol state over 10, 1,000
// and 10,000 distinct URLs, beside incrementing a hash map of the same keys;
// and one host flush of full tables (marker, top 15, output, clear) beside
// five partial sorts over as many integers.
#include "fd/trovi_partial_transaction.h"
#include "protocols/trovi_http_parser.h"
#include "protocols/trovi_mysql_parser.h"
#include "protocols/trovi_protostate.h"
#include "protocols/trovi_protostate_marker.h"
#include "tavrix.pb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr uint32_t TRUNCATION = 512;
constexpr size_t TABLE_KEYS = 1024;

// Stands in for a real parser: the overrides parse nothing, and the functions below fill in the
// result fields by hand. m_text owns the characters that the base's text pointer refers to, so it
// must not be changed, nor the object moved, once that pointer is set.
template <typename base> class fixed_parser : public base
{
public:
	trovi_protocol_parser::msg_type should_parse(trovi_fdinfo_t *,
	                                             trovi_partial_transaction::direction, bool,
	                                             const char *, uint32_t) override
	{
		return trovi_protocol_parser::MSG_NONE;
	}
	bool parse_request(const char *, uint32_t) override { return false; }
	bool parse_response(const char *, uint32_t) override { return false; }
	std::string m_text;
};

// Keys differ only in the number, for example g/api/v1/items/12?page=1, so comparing two of them
// has to go past a long common prefix.
std::string url(size_t j)
{
	return "g/api/v1/items/" + std::to_string(j) + "?page=1";
}

std::unique_ptr<trovi_partial_transaction> http_transaction(const std::string &text, int32_t status)
{
	auto tr = std::make_unique<trovi_partial_transaction>();
	tr->m_type = trovi_partial_transaction::TYPE_HTTP;
	tr->m_prev_bytes_in = 300;
	tr->m_prev_bytes_out = 2000;
	auto *parser = new fixed_parser<trovi_http_parser>();
	parser->m_text = text;
	// Points into the parser's own copy, not the caller's text, which is often a temporary.
	parser->m_url = parser->m_text.c_str();
	parser->m_status_code = status;
	parser->m_is_valid = true;
	tr->m_protoparser = parser;
	return tr;
}

std::unique_ptr<trovi_partial_transaction> sql_transaction(const std::string &text)
{
	auto tr = std::make_unique<trovi_partial_transaction>();
	tr->m_type = trovi_partial_transaction::TYPE_MYSQL;
	auto *parser = new fixed_parser<trovi_mysql_parser>();
	parser->m_text = text;
	parser->m_statement = parser->m_text.c_str();
	parser->m_msgtype = trovi_sql_request_parser::MT_QUERY;
	// The statement parser does run here, unlike the message parser, so what it derives from the
	// SQL is real.
	parser->m_query_parser.parse(text.data(), text.size());
	parser->m_is_valid = true;
	tr->m_protoparser = parser;
	return tr;
}

// Requests in a shuffled order over the distinct URLs, each URL at least once.
std::vector<size_t> request_order(size_t distinct)
{
	std::vector<size_t> order;
	// At least 100,000 requests: with 10 URLs each occurs 10,000 times, with 10,000 URLs 10 times.
	for(size_t j = 0; j < std::max<size_t>(distinct, 100000); j++)
	{
		order.push_back(j % distinct);
	}
	// The fixed seed gives the benchmark and its hash map anchor the same order for the same
	// number of URLs.
	std::shuffle(order.begin(), order.end(), std::mt19937(7));
	return order;
}

void BM_protostate_http_update(benchmark::State &state)
{
	const size_t distinct = static_cast<size_t>(state.range(0));
	std::vector<std::unique_ptr<trovi_partial_transaction>> transactions;
	for(size_t j = 0; j < distinct; j++)
	{
		// Every seventh URL fails: of 10 URLs, numbers 0 and 7 return 500.
		transactions.push_back(http_transaction(url(j), j % 7 == 0 ? 500 : 200));
	}
	const std::vector<size_t> order = request_order(distinct);
	trovi_protostate protostate;
	size_t next = 0;
	for(auto _ : state)
	{
		// The state is not cleared between iterations, so once the order has been walked through,
		// every URL has been seen before. The times rise from 1,000 with the position and start
		// again when it wraps.
		protostate.update(transactions[order[next]].get(), 1000 + next, true, TRUNCATION);
		next = next + 1 == order.size() ? 0 : next + 1;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_protostate_http_update)->Arg(10)->Arg(1000)->Arg(10000);

void BM_anchor_unordered_map_increment(benchmark::State &state)
{
	const size_t distinct = static_cast<size_t>(state.range(0));
	std::vector<std::string> keys;
	for(size_t j = 0; j < distinct; j++)
	{
		keys.push_back(url(j));
	}
	const std::vector<size_t> order = request_order(distinct);
	std::unordered_map<std::string, uint64_t> counts;
	size_t next = 0;
	for(auto _ : state)
	{
		// Inserts a key on its first use and only increments it afterwards.
		counts[keys[order[next]]]++;
		next = next + 1 == order.size() ? 0 : next + 1;
	}
	benchmark::DoNotOptimize(counts.size());
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_anchor_unordered_map_increment)->Arg(10)->Arg(1000)->Arg(10000);

// 1024 URLs and 1024 statements on each side, several calls each.
const trovi_protostate &full_state()
{
	// Filled once on first use and then shared, so the costly setup is not repeated each time the
	// flush benchmark is entered. The fixed seed makes the contents the same in every run.
	static trovi_protostate s_state = []
	{
		trovi_protostate filled;
		std::mt19937 random(3);
		for(bool server : {true, false})
		{
			for(size_t j = 0; j < TABLE_KEYS; j++)
			{
				auto http = http_transaction(url(j), j % 5 == 0 ? 404 : 200);
				auto sql =
				    sql_transaction("SELECT a, b FROM t" + std::to_string(j % 50) +
				                    " WHERE id = " + std::to_string(j));
				// The bound is drawn again at each test. The first round always runs, the next
				// three run with chances 3/4, 1/2 and 1/4, and a fifth never does: 1 to 4 rounds,
				// about 2.2 on average.
				for(uint32_t k = 0; k < 1 + random() % 4; k++)
				{
					filled.update(http.get(), 1000 + random() % 100000, server,
					              TRUNCATION);
					filled.update(sql.get(), 1000 + random() % 100000, server,
					              TRUNCATION);
				}
			}
		}
		return filled;
	}();
	return s_state;
}

void BM_protostate_host_flush(benchmark::State &state)
{
	const trovi_protostate &source = full_state();
	trovi_protostate host;
	for(auto _ : state)
	{
		state.PauseTiming();
		// The flush empties the host, so it is refilled before every pass with the clock stopped.
		host.add(&source);
		tavrixproto::proto_info out;
		state.ResumeTiming();

		// The order matters: the marker must have seen the host before it can rank, the marks must
		// be set before the output is written, and clearing comes last because it discards the
		// entries.
		trovi_protostate_marker marker;
		marker.add(&host);
		marker.mark_top(15);
		host.to_protobuf(&out, 1, 15);
		host.clear();
		benchmark::DoNotOptimize(out.ByteSizeLong());
	}
}
BENCHMARK(BM_protostate_host_flush)->Unit(benchmark::kMicrosecond);

void BM_anchor_five_partial_sorts(benchmark::State &state)
{
	// As many integers as the flush ranks: URLs and statements of both sides.
	std::vector<uint32_t> input(4 * TABLE_KEYS);
	std::mt19937 random(5);
	for(uint32_t &v : input)
	{
		v = random();
	}
	std::vector<uint32_t> work;
	for(auto _ : state)
	{
		for(int criterion = 0; criterion < 5; criterion++)
		{
			// Restores the unsorted input, since the previous sort moved the largest values to the
			// front. The copy is timed, but after the first round it reuses the vector's memory.
			work = input;
			// With greater, the 15 largest values come first, in descending order; the rest stay
			// in no particular order.
			std::partial_sort(work.begin(), work.begin() + 15, work.end(),
			                  std::greater<uint32_t>());
			benchmark::DoNotOptimize(work.data());
		}
	}
}
BENCHMARK(BM_anchor_five_partial_sorts)->Unit(benchmark::kMicrosecond);
} // namespace
BENCHMARK_MAIN();
