// The top-program lists of the older process emission over 5,000 programs
// with 30 per list, beside one std::partial_sort of the same records; and
// the whole program emission of one flush over 10,000 threads in 500
// programs (and 4 and 16 times that), beside one std::unordered_set insert
// and lookup per thread.
#include "analyzer/trovi_analyzer.h"
#include "inspector/trovi.h"
#include "process_emitter/deprecated_program_emission.h"
#include "procfs/procfs_parser.h"
#include "records/analyzer_thread.h"
#include "records/trovi_procinfo.h"
#include "tavrix.pb.h"
#include "threads/trovi_thread_manager.h"
#include "tracing/tracer_emitter.h"
#include "trovi_analyzer_test_access.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

namespace
{
constexpr size_t c_programs = 5000;
constexpr uint32_t c_howmany = 30;

// Builds 5000 records that are held in owned and never entered in the inspector's thread table;
// records has plain pointers to the same objects, in the form the filter and the sort take.
struct program_set
{
	program_set() : analyzer(&inspector)
	{
		std::mt19937 rng(7);
		std::uniform_real_distribution<double> cpu(0, 100);
		std::uniform_int_distribution<uint32_t> amount(0, 1000000);
		for(size_t i = 0; i < c_programs; i++)
		{
			std::unique_ptr<thread_analyzer_info> t(
			    new thread_analyzer_info(&inspector, &analyzer, 1));
			// Must come first: the lines below write through m_procinfo.
			t->allocate_procinfo_if_not_present();
			t->m_procinfo->m_cpuload = cpu(rng);
			// The thread and its procinfo carry the same load, so a ranking by either gives the
			// same order.
			t->m_cpuload = t->m_procinfo->m_cpuload;
			t->m_vmsize_kb = amount(rng);
			t->m_procinfo->m_vmrss_kb = amount(rng);
			t->m_procinfo->m_proc_metrics.m_io_file.add_in(1, 0, amount(rng));
			t->m_procinfo->m_proc_metrics.m_io_net.add_in(1, 0, amount(rng));
			// The address is taken before the move, which leaves t empty. The object itself stays
			// where it is, so the pointer remains valid when owned grows.
			records.push_back(t.get());
			owned.push_back(std::move(t));
		}
	}

	trovi inspector;
	trovi_analyzer analyzer;
	std::vector<std::unique_ptr<thread_analyzer_info>> owned;
	std::vector<thread_analyzer_info *> records;
};

// Built on first use and shared by the filter benchmark and its sort anchor, so both rank the same
// values.
program_set &programs()
{
	static program_set s_set;
	return s_set;
}

void normal_driver_filter(benchmark::State &state)
{
	program_set &set = programs();
	for(auto _ : state)
	{
		for(thread_analyzer_info *t : set.records)
		{
			// The flags survive an iteration, so they are all set again before each filter pass.
			// These 5000 writes are inside the measured time.
			t->m_procinfo->m_excluded = true;
		}
		set.analyzer.programs()
		    .deprecated_programs()
		    .filter_top_programs_normaldriver_deprecated(
		        set.records.begin(), set.records.end(), false, c_howmany);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c_programs));
}

void partial_sort_anchor(benchmark::State &state)
{
	program_set &set = programs();
	// Sorts a copy of the pointers, so the order of the shared set is left alone.
	std::vector<thread_analyzer_info *> copy = set.records;
	for(auto _ : state)
	{
		std::partial_sort(copy.begin(), copy.begin() + c_howmany, copy.end(),
		                  threadinfo_cmp_cpu);
		benchmark::DoNotOptimize(copy.front());
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c_programs));
}
constexpr int64_t c_threads_per_program = 20;
constexpr int64_t c_pid_base = 3900000;
constexpr uint64_t c_flush_ns = 1700000000ULL * 1000000000ULL;

/** An inspector whose thread table holds range(0) threads, 20 to a program. */
struct thread_table
{
	explicit thread_table(int64_t threads) : analyzer(&inspector)
	{
		// Fixed figures instead of /proc: the cost measured is the analyzer's own.
		trovi_analyzer_test_access access(analyzer);
		// Replaces the analyzer's parser before any thread is added or flush is run.
		access.procfs_parser().reset(new trovi_procfs_parser(1, 1 << 20, false, 1, 1));
		access.skip_proc_parsing() = true;
		// The two flush times lie one second apart, the same interval that emit_processes() is
		// given below.
		access.prev_flush_ns() = c_flush_ns;
		access.next_flush_ns() = c_flush_ns + 1000000000ULL;
		std::mt19937 rng(11);
		std::uniform_int_distribution<uint32_t> amount(1, 1000000);
		for(int64_t i = 0; i < threads; ++i)
		{
			// Thread i = 45 falls in program 2: its pid is 3900040, its tid 3900045 and its hash
			// 3. The first thread of each program has tid equal to pid and so is the main thread.
			const int64_t program = i / c_threads_per_program;
			const int64_t pid = c_pid_base + program * c_threads_per_program;
			auto *t = new thread_analyzer_info(&inspector, &analyzer, 1);
			t->m_tid = c_pid_base + i;
			t->m_pid = pid;
			// The added 1 keeps the hash of program 0 from being zero.
			t->m_program_hash = static_cast<uint64_t>(program) + 1;
			t->m_comm = "program" + std::to_string(program);
			t->m_vmsize_kb = amount(rng);
			// The shared pointer takes ownership of the raw thread here, so nothing else may
			// delete it.
			inspector.m_thread_manager->store(t->m_tid,
			                                  std::shared_ptr<trovi_threadinfo>(t));
			tids.push_back(t->m_tid);
		}
	}

	trovi inspector;
	trovi_analyzer analyzer;
	std::vector<int64_t> tids;
};

void emit_processes(benchmark::State &state)
{
	thread_table table(state.range(0));
	for(auto _ : state)
	{
		// Each iteration begins with a new sample, prepared outside the measured time. The span
		// created after it is inside.
		state.PauseTiming();
		trovi_analyzer_test_access(table.analyzer).new_sample();
		state.ResumeTiming();
		tracer_emitter span("flush");
		table.analyzer.programs().emit_processes(nullptr, 1000000000ULL, false,
		                                         analyzer_emitter::FLUSH_NORMAL, span,
		                                         c_flush_ns);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
	// The iterations are multiplied in by hand, so plain kIsRate is enough. Ten passes over 10,000
	// threads in 0.02 s give 200 ns per thread.
	state.counters["ns_per_thread"] = benchmark::Counter(
	    static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
	    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void unordered_set_anchor(benchmark::State &state)
{
	std::vector<int64_t> tids;
	for(int64_t i = 0; i < state.range(0); ++i)
	{
		tids.push_back(c_pid_base + i);
	}
	for(auto _ : state)
	{
		std::unordered_set<int64_t> seen;
		for(const int64_t tid : tids)
		{
			// Dividing by 20 maps the threads of one program to one key, so 10,000 inserts leave
			// 500 entries; the other 9500 find their key present.
			seen.insert(tid / c_threads_per_program);
			benchmark::DoNotOptimize(seen.find(tid));
		}
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
	state.counters["ns_per_thread"] = benchmark::Counter(
	    static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
	    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(normal_driver_filter);
BENCHMARK(partial_sort_anchor);
// With 20 threads to a program, the sizes stand for 500, 2000 and 8000 programs. The anchor must
// use the same sizes for ns_per_thread to be comparable.
BENCHMARK(emit_processes)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(unordered_set_anchor)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
