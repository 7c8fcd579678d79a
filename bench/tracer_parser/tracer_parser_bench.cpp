// Cost of parsing one typical span record (the 118-byte list-form record of
// three tags and three arguments), beside its anchor in the same run: one
// memchr pass over the same bytes, the least a parser that reads every byte
// must do.
#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"
#include "tracers/trovi_tracerparser.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
const std::string SAMPLE =
    "[\">\",     12345, [\"mysql\", \"query\", \"init\"], [{\"argname1\":\"argval1\"}, "
    "{\"argname2\":\"argval2\"}, {\"argname3\":\"argval3\"}]]";

void bm_parse_record(benchmark::State &state)
{
	trovi inspector;
	trovi_threadinfo tinfo(&inspector);
	tinfo.m_tid = 33;
	trovi_tracerparser parser(&inspector);
	parser.m_tinfo = &tinfo;
	std::string data = SAMPLE;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(
		    parser.process_event_data(&data[0], static_cast<uint32_t>(data.size()), 10));
	}
	if(parser.m_res != trovi_tracerparser::RES_OK)
	{
		state.SkipWithError("the sample did not parse");
	}
}
BENCHMARK(bm_parse_record);

void bm_anchor_memchr(benchmark::State &state)
{
	std::string data = SAMPLE;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(memchr(data.data(), '\0', data.size()));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(bm_anchor_memchr);
} // namespace

BENCHMARK_MAIN();
