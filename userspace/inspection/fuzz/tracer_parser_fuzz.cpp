// libFuzzer target of the span-record parser (build and run with
// run_tracer_parser_fuzz.sh): the first two bytes of an input choose where
// the rest is cut into two writes of one thread, in either record form,
// with span tracking on. A result other than the three, a text outside its
// record or a pool that loses records aborts.
#include "tracer_fuzz_input.h"

#include "threads/trovi_threadinfo.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static trovi *inspector = []
	{
		auto *made = new trovi();
		made->m_track_tracers_state = true;
		return made;
	}();
	static trovi_threadinfo *tinfo = []
	{
		auto *made = new trovi_threadinfo(inspector);
		made->m_tid = 5;
		made->m_pid = 4;
		made->m_ptid = 3;
		return made;
	}();
	if(size < 2)
	{
		return 0;
	}
	const size_t cut = (data[0] | static_cast<size_t>(data[1]) << 8) % (size - 1);
	const std::string input(reinterpret_cast<const char *>(data) + 2, size - 2);

	// Each input starts from a new parser and no open spans, so that a
	// crash replays from its input alone.
	trovi_partial_tracer_pool *pool = inspector->m_partial_tracers_pool;
	pool->m_free.splice(pool->m_free.begin(), inspector->m_partial_tracers);
	trovi_tracerparser parser(inspector);
	parser.m_tinfo = tinfo;
	tracer_fuzz::span_writer writer{inspector, &parser};
	std::string fault = writer.write_split(input, cut);
	// The whole input once more, now after whatever the two writes left open.
	if(fault.empty())
	{
		fault = writer.write(input);
	}
	if(!fault.empty())
	{
		fprintf(stderr, "span record cut at %zu: %s\n", cut, fault.c_str());
		abort();
	}
	return 0;
}
