// The analyzer over the inspector on the pipeline's capture files of a busy
// host (see capture_generator.h), each figure beside its anchor in the same
// run:
// - open and the next() loop with the analyzer as the event processor,
//   its features set up as the agent sets them in its default mode
//   ("monitor") and in troubleshooting mode, beside the inspector alone on
//   the same file, for 1x, 4x and 16x the base thread count (1,250) at
//   1,000,000 events, with the growth of the resident set over the pass
//   (first touches of memory: the analyzer holds each interval's closed
//   threads until its flush); in monitor mode also with the infrastructure
//   state the agent always hands the analyzer, as on a host outside a
//   cluster (never refreshed) and with the security feature on (refreshed
//   with every event);
// - resident memory per thread after loading 50,000 threads, with and
//   without the analyzer, each in a fresh process;
// - one interval flush per thread at 10,000, 40,000 and 131,072 threads,
//   beside one hash-map find of a thread id in a table of that size;
// - one interval flush per thread in monitor mode at 1x, 4x and 16x the base
//   thread count, busy (after 250,000 events of the pipeline's mix, nearly
//   every thread with events since the last flush, its exited children
//   leaving) and idle (no event since the last flush), beside the same find;
// - a fork storm of 100,000 short-lived children in one interval, whose
//   closed records the analyzer holds until the interval's flush, for a
//   parent of 1x, 4x and 16x a busy process's 12 descriptors (each child
//   starts with copies of them): the read of the file and its peak memory,
//   beside the inspector alone, which drops each child at its exit;
// - an exit storm of 25,000, 100,000 and 400,000 such children, whose closed
//   records the analyzer may hold only up to the largest thread table
//   (131,072): its read and peak memory beside the inspector alone.
#include "analyzer/trovi_analyzer.h"
#include "analyzer_null_handlers.h"
#include "bench_logging.h"
#include "capture/morv_codes.h"
#include "capture_generator.h"
#include "event_source/trovi_event_source.h"
#include "features/feature_base.h"
#include "features/feature_manager.h"
#include "fresh_process_memory.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "internal_metrics/internal_metrics.h"
#include "records/flush_data_message.h"
#include "security/security_config.h"
#include "tavrix.pb.h"
#include "threads/trovi_thread_manager.h"
#include "trovi_analyzer_test_access.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
/**
 * An analyzer built as the agent builds it, as the inspector's event
 * processor; with_state: with the agent's infrastructure state, not
 * subscribed to the companion (no cluster), and Kubernetes data through it
 * as the agent's configuration has it by default.
 */
struct analyzed_inspector
{
	explicit analyzed_inspector(bool with_analyzer, bool with_state = false)
	    : source(std::make_unique<trovi_handle>(nullptr), false, {}, {}, 0, "", false, "", "",
	             "")
	{
		if(!with_analyzer)
		{
			return;
		}
		if(with_state)
		{
			infrastructure_state::parameters params;
			params.root_dir = "/opt/agent";
			infra = std::make_shared<infrastructure_state>(
			    std::move(params), &inspector, nullptr, nullptr, false);
		}
		analyzer = std::make_unique<trovi_analyzer>(
		    &inspector, infra, "/opt/agent", metrics, tap, audit, profiling, netsec, &queue,
		    [] { return false; }, source, nullptr, nullptr, nullptr, nullptr, nullptr,
		    nullptr, nullptr);
		trovi_analyzer_test_access(*analyzer).k8s_export().set_use_new_k8s(with_state);
		inspector.m_event_processor = analyzer.get();
	}

	void open(const std::string &path)
	{
		inspector.open(path);
		if(analyzer != nullptr)
		{
			analyzer->on_capture_start();
		}
	}

	/** Reads the file to its end; the samples queued are dropped as the queue fills. */
	uint64_t run()
	{
		trovi_evt *evt = nullptr;
		while(inspector.next(&evt) != MORV_EOF)
		{
		}
		drain();
		return inspector.get_num_events();
	}

	/** Reads up to events events, short of the end of the file and its flush. */
	void run(uint64_t events)
	{
		trovi_evt *evt = nullptr;
		for(uint64_t n = 0; n < events && inspector.next(&evt) != MORV_EOF; ++n)
		{
		}
		drain();
	}

	void drain()
	{
		std::shared_ptr<flush_data_message> item;
		while(queue.get(&item, 0))
		{
		}
	}

	trovi inspector;
	std::shared_ptr<infrastructure_state> infra;
	std::shared_ptr<internal_metrics> metrics = std::make_shared<internal_metrics>();
	tvx_bench::null_tap_handler tap;
	tvx_bench::null_profiling_handler profiling;
	std::shared_ptr<secure_audit> audit;
	std::shared_ptr<secure_netsec> netsec;
	trovi_analyzer::flush_queue queue{2};
	trovi_event_source source;
	std::unique_ptr<trovi_analyzer> analyzer;
};

void per_event(benchmark::State &state, uint64_t events)
{
	state.counters["ns_per_event"] = benchmark::Counter(
	    static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	state.SetItemsProcessed(static_cast<int64_t>(events));
}

// The monitor feature the agent's application registers, on which the
// monitor modes' metric features depend; no start-up step of its own.
feature_base s_monitor_stats(MONITOR, nullptr, {});

// The agent's start-up switches the features of its mode on before it builds
// the analyzer, which reads them as it is built and per event.
bool set_agent_mode(benchmark::State &state, feature_manager::agent_mode mode)
{
	if(!feature_manager::instance().initialize(feature_manager::AGENT_VARIANT_CLASSIC, mode))
	{
		state.SkipWithError("the feature manager did not initialise");
		return false;
	}
	return true;
}

// One pass, built, read and torn down, as a function of its own so that an
// instruction profile can take it whole; the events read, and the growth of
// the resident set over it in *growth_kb.
[[gnu::noinline]] uint64_t pipeline_pass(const std::string &path, bool with_analyzer,
                                         bool with_state, long *growth_kb)
{
	analyzed_inspector pipeline(with_analyzer, with_state);
	const long before = tvx_bench::resident_kb();
	pipeline.open(path);
	const uint64_t events = pipeline.run();
	*growth_kb = std::max(*growth_kb, tvx_bench::resident_kb() - before);
	return events;
}

void pipeline_loop(benchmark::State &state, bool with_analyzer, bool with_state = false)
{
	const std::string &path = capture_file_for(capture_shape_scaled(
	    static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1))));
	uint64_t events = 0;
	long growth_kb = 0;
	for(auto _ : state)
	{
		events += pipeline_pass(path, with_analyzer, with_state, &growth_kb);
	}
	per_event(state, events);
	state.counters["rss_growth_MB"] = static_cast<double>(growth_kb) / 1024.0;
}

void bm_analyzer_loop_monitor(benchmark::State &state)
{
	if(set_agent_mode(state, feature_manager::AGENT_MODE_MONITOR))
	{
		pipeline_loop(state, true);
	}
}

void bm_analyzer_loop_monitor_state(benchmark::State &state)
{
	if(set_agent_mode(state, feature_manager::AGENT_MODE_MONITOR))
	{
		pipeline_loop(state, true, true);
	}
}

// The security feature switched on in the configuration ("security.enabled").
void bm_analyzer_loop_monitor_secure(benchmark::State &state)
{
	if(!set_agent_mode(state, feature_manager::AGENT_MODE_MONITOR))
	{
		return;
	}
	libvanalyzer::security_config &security = libvanalyzer::security_config::instance();
	security.set_enabled(true);
	pipeline_loop(state, true, true);
	security.set_enabled(false);
}

void bm_analyzer_loop_troubleshooting(benchmark::State &state)
{
	if(set_agent_mode(state, feature_manager::AGENT_MODE_TROUBLESHOOTING))
	{
		pipeline_loop(state, true);
	}
}

void bm_anchor_inspector_loop(benchmark::State &state)
{
	pipeline_loop(state, false);
}

constexpr const char *c_load_option = "--measure-load=";
constexpr const char *c_peak_option = "--measure-peak=";
constexpr const char *c_analyzer_option = "--with-analyzer";

// Growth of the resident set (or of its peak, with c_peak_option) while a
// fresh process (this program started again with the option) loads the
// file, so that memory the benchmark freed earlier cannot hide the growth.
long load_growth_kb(const std::string &path, bool with_analyzer, const char *option = c_load_option)
{
	return tvx_bench::growth_in_fresh_process(
	    std::string(option) + path +
	    (with_analyzer ? std::string(" ") + c_analyzer_option : ""));
}

// The child's side: prints the growth in kB of the open and the read of the
// file's events (the analyzer's records are complete after its first flush),
// of the resident set at the end or of its peak.
int measure_load(const char *path, bool with_analyzer, bool peak)
{
	try
	{
		analyzed_inspector pipeline(with_analyzer);
		const long before = tvx_bench::resident_kb();
		pipeline.open(path);
		pipeline.run();
		printf("%ld\n", (peak ? tvx_bench::peak_kb() : tvx_bench::resident_kb()) - before);
		return 0;
	}
	catch(const std::exception &e)
	{
		fprintf(stderr, "loading %s: %s\n", path, e.what());
		return 1;
	}
}

constexpr uint32_t c_memory_threads = 50000;

const std::string &memory_file()
{
	capture_shape shape;
	shape.events = 1;
	shape.threads = c_memory_threads;
	shape.threads_per_process = 1;
	shape.fds_per_process = 0;
	return capture_file_for(shape);
}

void resident_per_thread(benchmark::State &state, bool with_analyzer)
{
	const std::string &path = memory_file();
	long growth = 0;
	for(auto _ : state)
	{
		growth = load_growth_kb(path, with_analyzer);
	}
	if(growth < 0)
	{
		state.SkipWithError("the loading process failed");
		return;
	}
	state.counters["total_MB"] = static_cast<double>(growth) / 1024.0;
	state.counters["B_per_thread"] = 1024.0 * static_cast<double>(growth) / c_memory_threads;
}

void bm_resident_with_analyzer(benchmark::State &state)
{
	resident_per_thread(state, true);
}

void bm_resident_inspector_alone(benchmark::State &state)
{
	resident_per_thread(state, false);
}

// Threads in processes of the pipeline's mix, with two events per thread.
capture_shape flush_shape(uint32_t threads)
{
	capture_shape shape;
	shape.threads = threads;
	shape.events = threads * 2ULL;
	return shape;
}

void per_thread(benchmark::State &state, int64_t threads)
{
	state.counters["ns_per_thread"] = benchmark::Counter(
	    static_cast<double>(state.iterations()) * static_cast<double>(threads),
	    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One interval flush of the loaded table per iteration.
void bm_flush(benchmark::State &state)
{
	const auto threads = static_cast<uint32_t>(state.range(0));
	const std::string &path = capture_file_for(flush_shape(threads));
	analyzed_inspector pipeline(true);
	pipeline.open(path);
	pipeline.run();
	trovi_analyzer_test_access access(*pipeline.analyzer);
	for(auto _ : state)
	{
		pipeline.analyzer->flush(nullptr, access.next_flush_ns(), false,
		                         analyzer_emitter::FLUSH_NORMAL);
		state.PauseTiming();
		std::shared_ptr<flush_data_message> item;
		while(pipeline.queue.get(&item, 0))
		{
		}
		state.ResumeTiming();
	}
	per_thread(state, threads);
}

// One interval flush, as a function of its own so that an instruction
// profile takes it whole.
[[gnu::noinline]] void interval_flush(trovi_analyzer &analyzer)
{
	analyzer.flush(nullptr, trovi_analyzer_test_access(analyzer).next_flush_ns(), false,
	               analyzer_emitter::FLUSH_NORMAL);
}

// The base thread count of the pipeline's files (capture_shape_scaled).
constexpr int64_t c_base_threads = 1250;

// The monitor mode's analyzer over the pipeline's mix at 250,000 events for
// threads_x times the base threads, read short of its last event: the
// interval those events fall in is still to be flushed.
std::unique_ptr<analyzed_inspector> loaded_pipeline(int64_t threads_x)
{
	const std::string &path =
	    capture_file_for(capture_shape_scaled(1, static_cast<uint32_t>(threads_x)));
	auto pipeline = std::make_unique<analyzed_inspector>(true);
	pipeline->open(path);
	pipeline->run(capture_events_in(path) - 1);
	return pipeline;
}

size_t table_size(const analyzed_inspector &pipeline)
{
	return pipeline.inspector.m_thread_manager->m_threadtable.size();
}

void per_flushed_thread(benchmark::State &state, uint64_t threads)
{
	state.counters["threads"] =
	    benchmark::Counter(static_cast<double>(threads), benchmark::Counter::kAvgIterations);
	state.counters["ns_per_thread"] =
	    benchmark::Counter(static_cast<double>(threads),
	                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The flush of an interval every thread of the table had events in (a tenth
// of them most), each iteration on a table loaded afresh.
void bm_flush_busy(benchmark::State &state)
{
	if(!set_agent_mode(state, feature_manager::AGENT_MODE_MONITOR))
	{
		return;
	}
	uint64_t threads = 0;
	for(auto _ : state)
	{
		state.PauseTiming();
		auto pipeline = loaded_pipeline(state.range(0));
		threads += table_size(*pipeline);
		state.ResumeTiming();
		interval_flush(*pipeline->analyzer);
		state.PauseTiming();
		pipeline.reset();
		state.ResumeTiming();
	}
	per_flushed_thread(state, threads);
}

// The flushes after that one: no thread had an event since the last.
void bm_flush_idle(benchmark::State &state)
{
	if(!set_agent_mode(state, feature_manager::AGENT_MODE_MONITOR))
	{
		return;
	}
	auto pipeline = loaded_pipeline(state.range(0));
	// The busy flush, outside the profile of interval_flush.
	trovi_analyzer &analyzer = *pipeline->analyzer;
	analyzer.flush(nullptr, trovi_analyzer_test_access(analyzer).next_flush_ns(), false,
	               analyzer_emitter::FLUSH_NORMAL);
	pipeline->drain();
	uint64_t threads = 0;
	for(auto _ : state)
	{
		threads += table_size(*pipeline);
		interval_flush(*pipeline->analyzer);
		state.PauseTiming();
		pipeline->drain();
		state.ResumeTiming();
	}
	per_flushed_thread(state, threads);
}

constexpr uint32_t c_storm_children = 100000;
constexpr uint32_t c_busy_process_fds = 12;

// Children of a storm scaled in number: 1x, 4x and 16x of these, past the
// bound on kept exited records at 16x.
constexpr uint32_t c_storm_children_base = 25000;

const std::string &storm_file(int64_t fds_x, uint32_t children)
{
	capture_shape shape;
	shape.threads = 1;
	shape.threads_per_process = 1;
	shape.fds_per_process = c_busy_process_fds * static_cast<uint32_t>(fds_x);
	shape.fork_storm = children;
	return capture_file_for(shape);
}

// The read of the storm's file, its flush included, and the peak growth of
// the resident set of a fresh process reading it.
void fork_storm(benchmark::State &state, bool with_analyzer, int64_t fds_x, uint32_t children)
{
	const std::string &path = storm_file(fds_x, children);
	for(auto _ : state)
	{
		analyzed_inspector pipeline(with_analyzer);
		pipeline.open(path);
		pipeline.run();
	}
	state.counters["ns_per_child"] =
	    benchmark::Counter(static_cast<double>(state.iterations()) * children,
	                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	const long peak = load_growth_kb(path, with_analyzer, c_peak_option);
	if(peak < 0)
	{
		state.SkipWithError("the loading process failed");
		return;
	}
	state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
	state.counters["peak_B_per_child"] = 1024.0 * static_cast<double>(peak) / children;
}

void bm_fork_storm_analyzer(benchmark::State &state)
{
	fork_storm(state, true, state.range(0), c_storm_children);
}

void bm_anchor_fork_storm_inspector(benchmark::State &state)
{
	fork_storm(state, false, state.range(0), c_storm_children);
}

// The closed records the analyzer holds until the flush are bounded: past
// the bound, the peak stops growing with the children.
void bm_exit_storm_analyzer(benchmark::State &state)
{
	fork_storm(state, true, 1, c_storm_children_base * static_cast<uint32_t>(state.range(0)));
}

void bm_anchor_exit_storm_inspector(benchmark::State &state)
{
	fork_storm(state, false, 1, c_storm_children_base * static_cast<uint32_t>(state.range(0)));
}

using thread_map = std::unordered_map<int64_t, std::unique_ptr<int>>;

// One find per thread of the map, as a function of its own for a profile.
[[gnu::noinline]] void map_find_pass(const thread_map &map, int64_t threads, uint64_t &n)
{
	for(int64_t i = 0; i < threads; ++i)
	{
		auto it = map.find(1 + static_cast<int64_t>(n++ * 7919 % threads));
		benchmark::DoNotOptimize(it);
	}
}

void bm_anchor_map_find(benchmark::State &state)
{
	const int64_t threads = state.range(0);
	thread_map map;
	for(int64_t tid = 1; tid <= threads; ++tid)
	{
		map.emplace(tid, std::make_unique<int>(1));
	}
	uint64_t n = 0;
	for(auto _ : state)
	{
		map_find_pass(map, threads, n);
	}
	per_thread(state, threads);
}
} // namespace

// Every measurement is registered next to its anchor, so both run on the same
// machine state.
int main(int argc, char **argv)
{
	tvx_bench::quiet_log("analyzer_pipeline_bench");
	// The first update event a process applies builds its schema's
	// descriptors, once: a running agent did long before the events measured.
	tavrixproto::congroup_event_type_descriptor();
	for(const char *option : {c_load_option, c_peak_option})
	{
		if(argc >= 2 && strncmp(argv[1], option, strlen(option)) == 0)
		{
			const bool with_analyzer =
			    argc == 3 && strcmp(argv[2], c_analyzer_option) == 0;
			return measure_load(argv[1] + strlen(option), with_analyzer,
			                    option == c_peak_option);
		}
	}
	benchmark::RegisterBenchmark("memory/with_analyzer_50k_threads", bm_resident_with_analyzer)
	    ->Iterations(1);
	benchmark::RegisterBenchmark("memory/inspector_alone_50k_threads",
	                             bm_resident_inspector_alone)
	    ->Iterations(1);
	// Troubleshooting first: the monitor mode imposes a setting (the URL table
	// size) that a later start-up in another mode does not take back; the
	// agent starts once. The benchmarks after these run in monitor mode.
	auto loop = [](benchmark::internal::Benchmark *b, int64_t threads_x)
	{
		b->ArgNames({"events_x", "threads_x"})
		    ->Args({4, threads_x})
		    ->Iterations(1)
		    ->Unit(benchmark::kMillisecond);
	};
	for(const int64_t threads_x : {1, 4, 16})
	{
		loop(benchmark::RegisterBenchmark("loop/analyzer_troubleshooting",
		                                  bm_analyzer_loop_troubleshooting),
		     threads_x);
		loop(
		    benchmark::RegisterBenchmark("loop/anchor_inspector", bm_anchor_inspector_loop),
		    threads_x);
	}
	for(const int64_t threads_x : {1, 4, 16})
	{
		loop(
		    benchmark::RegisterBenchmark("loop/analyzer_monitor", bm_analyzer_loop_monitor),
		    threads_x);
		loop(benchmark::RegisterBenchmark("loop/analyzer_monitor_state",
		                                  bm_analyzer_loop_monitor_state),
		     threads_x);
		loop(benchmark::RegisterBenchmark("loop/analyzer_monitor_secure",
		                                  bm_analyzer_loop_monitor_secure),
		     threads_x);
	}
	for(const int64_t threads : {10000, 40000, 131072})
	{
		benchmark::RegisterBenchmark("flush/interval", bm_flush)
		    ->Arg(threads)
		    ->Iterations(5)
		    ->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark("flush/anchor_map_find", bm_anchor_map_find)
		    ->Arg(threads)
		    ->Iterations(20)
		    ->Unit(benchmark::kMillisecond);
	}
	for(const int64_t threads_x : {1, 4, 16})
	{
		benchmark::RegisterBenchmark("flush/monitor_busy", bm_flush_busy)
		    ->ArgName("threads_x")
		    ->Arg(threads_x)
		    ->Iterations(3)
		    ->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark("flush/monitor_idle", bm_flush_idle)
		    ->ArgName("threads_x")
		    ->Arg(threads_x)
		    ->Iterations(5)
		    ->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark("flush/anchor_map_find", bm_anchor_map_find)
		    ->Arg(c_base_threads * threads_x)
		    ->Iterations(20)
		    ->Unit(benchmark::kMillisecond);
	}
	for(const int64_t fds_x : {1, 4, 16})
	{
		for(auto *b :
		    {benchmark::RegisterBenchmark("fork_storm/analyzer", bm_fork_storm_analyzer),
		     benchmark::RegisterBenchmark("fork_storm/anchor_inspector",
		                                  bm_anchor_fork_storm_inspector)})
		{
			b->ArgName("fds_x")->Arg(fds_x)->Iterations(1)->Unit(
			    benchmark::kMillisecond);
		}
	}
	for(const int64_t children_x : {1, 4, 16})
	{
		for(auto *b :
		    {benchmark::RegisterBenchmark("exit_storm/analyzer", bm_exit_storm_analyzer),
		     benchmark::RegisterBenchmark("exit_storm/anchor_inspector",
		                                  bm_anchor_exit_storm_inspector)})
		{
			b->ArgName("children_x")
			    ->Arg(children_x)
			    ->Iterations(1)
			    ->Unit(benchmark::kMillisecond);
		}
	}
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
