// The flush filter's decision per process (10 rules of three conditions,
// the deciding rule the last) beside one fnmatch, and the program selection
// and writing of a flush over 2,000 programs with a limit of 250 beside a
// partial sort of them.
#include "config/yaml_configuration.h"
#include "inspector/trovi.h"
#include "object_filter/object_filter.h"
#include "process_emitter/environment_emitter.h"
#include "process_emitter/process_emitter.h"
#include "process_emitter/process_manager.h"
#include "procfs/procfs_parser.h"
#include "records/analyzer_thread.h"
#include "settings/env_hash_config.h"
#include "tavrix.pb.h"
#include "tracing/tracer_emitter.h"

#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::unique_ptr<thread_analyzer_info> program(int64_t pid)
{
	auto thread = std::make_unique<thread_analyzer_info>(nullptr, nullptr, 4);
	thread->m_tid = thread->m_pid = pid;
	thread->m_program_hash = static_cast<uint64_t>(pid);
	thread->init();
	thread->m_comm = "worker-" + std::to_string(pid);
	thread->m_exe = "/usr/bin/worker";
	thread->m_exepath = "/usr/bin/worker";
	thread->m_args = {"--config", "/etc/worker.conf", "-Dmode=fast"};
	thread->allocate_procinfo_if_not_present();
	thread->m_procinfo->m_program_pids = {pid};
	return thread;
}

std::vector<object_filter_config::filter_rule> ten_rules()
{
	std::string yaml;
	for(int i = 0; i < 10; ++i)
	{
		const std::string n = std::to_string(i);
		// The first condition fails for all but the last rule.
		yaml += "- include:\n    process.name: " +
		        (i == 9 ? std::string("worker-*") : "nginx" + n) +
		        "\n    process.cmdline: '-Dmode=*'\n    container.name: '*'\n";
	}
	return YAML::Load(yaml).as<std::vector<object_filter_config::filter_rule>>();
}

void object_filter_matches(benchmark::State &state)
{
	object_filter filter("bench");
	filter.set_rules(ten_rules());
	const auto thread = program(1234);
	for(auto _ : state)
	{
		bool generic = false;
		benchmark::DoNotOptimize(
		    filter.matches(thread.get(), thread.get(), nullptr, nullptr, &generic));
	}
}
BENCHMARK(object_filter_matches);

void one_fnmatch(benchmark::State &state)
{
	const std::string text = "worker-1234";
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(fnmatch("worker-*", text.c_str(), FNM_EXTMATCH));
	}
}
BENCHMARK(one_fnmatch);

constexpr int PROGRAMS = 2000;

class programs
{
public:
	programs()
	{
		for(int64_t pid = 1; pid <= PROGRAMS; ++pid)
		{
			m_threads.push_back(program(pid));
			m_table.insert(m_threads.back().get());
		}
	}
	/** Figures of an interval; the flush clears them. */
	void refill()
	{
		for(const auto &t : m_threads)
		{
			t->m_cpuload = 1 + t->m_pid % 97;
			t->m_procinfo->m_cpuload = t->m_cpuload;
			t->m_procinfo->m_vmrss_kb = static_cast<uint32_t>(t->m_pid * 7 % 1013);
			t->m_vmsize_kb = 1;
		}
	}

	std::vector<std::unique_ptr<thread_analyzer_info>> m_threads;
	progtable_t m_table;
};

void emit_processes_2000(benchmark::State &state)
{
	process_manager::c_always_send_app_checks.set(false);
	process_manager::c_process_limit.set(250);
	process_manager::c_top_processes_per_host.set(10);
	const process_manager manager;
	trovi inspector;
	inspector.m_mode = MORV_MODE_LIVE;
	trovi_procfs_parser procfs(4, 1000000, false, 10, 10);
	tracer_emitter tracer("bench");
	env_hash_config env_config;
	const std::unordered_map<uint64_t, std::string> devices;
	const progtable_by_container_t by_container;
	programs progs;
	for(auto _ : state)
	{
		state.PauseTiming();
		progs.refill();
		tavrixproto::metrics metrics;
		state.ResumeTiming();
		environment_emitter environment(0, env_config, metrics);
		process_emitter emitter(manager, inspector, false, false, tracer, 0, devices, false,
		                        false, 0, procfs, 1, 4, environment, nullptr, nullptr,
		                        nullptr, nullptr);
		std::set<uint64_t> uids;
		process_emitter::process_set emitted;
		emitter.emit_processes(analyzer_emitter::FLUSH_NORMAL, progs.m_table, by_container,
		                       {}, metrics, uids, emitted);
		benchmark::DoNotOptimize(metrics.programs_size());
	}
}
BENCHMARK(emit_processes_2000);

void partial_sort_2000(benchmark::State &state)
{
	programs progs;
	progs.refill();
	std::vector<thread_analyzer_info *> all;
	for(const auto &t : progs.m_threads)
	{
		all.push_back(t.get());
	}
	for(auto _ : state)
	{
		state.PauseTiming();
		std::vector<thread_analyzer_info *> order = all;
		std::reverse(order.begin(), order.end());
		state.ResumeTiming();
		std::partial_sort(order.begin(), order.begin() + 250, order.end(),
		                  threadinfo_cmp_cpu);
		benchmark::DoNotOptimize(order.front());
	}
}
BENCHMARK(partial_sort_2000);
} // namespace

BENCHMARK_MAIN();
