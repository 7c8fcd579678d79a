// The analyzer's own cost per exit event between two flushes (parsers,
// time charging, the thread lookup), beside one hash-map find of the
// event's thread id.
#include "analyzer/trovi_analyzer.h"
#include "analyzer_null_handlers.h"
#include "event_source/trovi_event_source.h"
#include "events/morv_event.h"
#include "inspector/trovi.h"
#include "records/flush_data_message.h"
#include "threads/trovi_thread_manager.h"
#include "trovi_analyzer_test_access.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <memory>
#include <unordered_map>
#include <vector>

namespace
{
// Ids run from 1000 to 2023. The streams below step through them by 7, which shares no factor with
// 1024, so 1024 events in a row touch each thread exactly once.
constexpr int64_t THREADS = 1024;
constexpr int64_t FIRST_TID = 1000;

class bench_inspector : public trovi
{
public:
	void get_capture_stats(morv_stats *stats) const override { *stats = morv_stats{}; }
};

// Encodes one event into a buffer of its own and stamps the time and thread id into its header
// afterwards. The n values after the count travel as C varargs, so callers must pass them in
// exactly the width the encoder reads; nothing converts them.
std::vector<uint8_t> record(uint16_t type, uint64_t ts, uint64_t tid, uint32_t n, ...)
{
	std::vector<uint8_t> out(4096);
	char error[256] = "";
	size_t size = 0;
	va_list args;
	va_start(args, n);
	morv_event_encode_params_v(out.data(), out.size(), &size, error, type, n, args);
	va_end(args);
	// Cuts the 4096-byte scratch buffer down to the encoded length, so the stream keeps just the
	// event's bytes.
	out.resize(size);
	morv_event_set_ts(reinterpret_cast<zek_evt_hdr *>(out.data()), ts);
	morv_event_set_tid(reinterpret_cast<zek_evt_hdr *>(out.data()), tid);
	return out;
}

struct setup
{
	setup()
	    : source(std::make_unique<trovi_handle>(nullptr), false, {}, {}, 0, "", false, "", "",
	             "")
	{
		// infra, metrics, audit and netsec are still empty shared pointers here, so the analyzer
		// starts without those helpers. The callback answers false each time it is asked.
		analyzer.reset(new trovi_analyzer(
		    &inspector, infra, "/opt/agent", metrics, tap, audit, profiling, netsec, &queue,
		    [] { return false; }, source, nullptr, nullptr, nullptr, nullptr, nullptr,
		    nullptr, nullptr));
		inspector.m_event_processor = analyzer.get();
		// The flush boundary, out of the benchmark's reach.
		trovi_analyzer_test_access(*analyzer).next_flush_ns() = UINT64_MAX;
		for(int64_t tid = FIRST_TID; tid < FIRST_TID + THREADS; ++tid)
		{
			// The analyzer builds the record, not the bench, so the thread has the type the
			// analyzer works with. The ids are filled in before add_thread() hands it to the
			// table.
			trovi_threadinfo *tinfo = analyzer->build_threadinfo(&inspector);
			tinfo->m_tid = tinfo->m_pid = tid;
			tinfo->m_ptid = 1;
			tinfo->m_comm = "p" + std::to_string(tid);
			tinfo->m_exe = "/usr/bin/" + tinfo->m_comm;
			inspector.add_thread(tinfo);
		}
	}
	// Declaration order matters: the analyzer is given pointers and references to the members
	// above it, so it is declared last, built after them and destroyed first.
	bench_inspector inspector;
	std::shared_ptr<infrastructure_state> infra;
	std::shared_ptr<internal_metrics> metrics;
	tvx_bench::null_tap_handler tap;
	tvx_bench::null_profiling_handler profiling;
	std::shared_ptr<secure_audit> audit;
	std::shared_ptr<secure_netsec> netsec;
	trovi_analyzer::flush_queue queue{2};
	trovi_event_source source;
	std::unique_ptr<trovi_analyzer> analyzer;
};

// Read exits of every thread in turn.
std::vector<std::vector<uint8_t>> exit_stream()
{
	std::vector<std::vector<uint8_t>> out;
	uint64_t ts = 1700000000000000000ull;
	for(int64_t i = 0; i < 4096; ++i)
	{
		// For example, i = 1 gives 1007, and i = 147 gives 1029 % 1024 = 5, thus 1005. The 4096
		// records visit each thread four times.
		const uint64_t tid = FIRST_TID + (i * 7) % THREADS;
		// The casts fix the vararg widths: a plain 100 or 0 would be passed as an int.
		out.push_back(record(7, ++ts, tid, 2, int64_t(100), static_cast<const void *>(""),
		                     size_t(0)));
	}
	return out;
}

void BM_process_exit_event(benchmark::State &state)
{
	setup s;
	std::vector<std::vector<uint8_t>> stream = exit_stream();
	// The thread each record's parser would have attached.
	std::vector<trovi_threadinfo *> threads;
	for(auto &rec : stream)
	{
		// Resolved before the timed loop, with threads[i] belonging to stream[i]; the two vectors
		// must stay in step.
		threads.push_back(
		    s.inspector.find_thread_test(static_cast<int64_t>(morv_event_get_tid(
		                                     reinterpret_cast<zek_evt_hdr *>(rec.data()))),
		                                 true));
	}
	trovi_evt &evt = s.inspector.m_event;
	uint64_t n = 0;
	for(auto _ : state)
	{
		// The stream is replayed from its start after 4096 events. n has already moved on when
		// bind() runs, so the first event gets index 0 and number 1.
		const size_t i = n++ % stream.size();
		evt.bind(reinterpret_cast<zek_evt_hdr *>(stream[i].data()), 0, n);
		evt.m_tinfo = threads[i];
		s.analyzer->process_event(&evt, libtrovi::ER_EVENT);
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_process_exit_event);

// Anchor: one find of the thread id in a table of the threads' size.
void BM_anchor_unordered_map_find(benchmark::State &state)
{
	std::unordered_map<int64_t, std::unique_ptr<int>> map;
	for(int64_t tid = FIRST_TID; tid < FIRST_TID + THREADS; ++tid)
	{
		map.emplace(tid, std::make_unique<int>(1));
	}
	uint64_t n = 0;
	for(auto _ : state)
	{
		// Same stride of 7 as the exit stream, so both benchmarks walk the thread ids in the same
		// scattered order.
		auto it = map.find(FIRST_TID + static_cast<int64_t>(n++ * 7) % THREADS);
		benchmark::DoNotOptimize(it);
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_anchor_unordered_map_find);
} // namespace
BENCHMARK_MAIN();
