// Per-process CPU load from the background scanner's snapshot and from a
// direct read of the stat file, for every pid of this machine, beside an
// unordered_map lookup and a bare open/read/close of the same file; and one
// process matched against 10 glob rules beside 10 fnmatch calls.
#include "procfs/procfs_parser.h"
#include "records/analyzer_thread.h"
#include "rules/proc_filter.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
// Takes the names in /proc that begin with a digit, which are the process directories. The list is
// a picture of one moment: a process may exit before a benchmark gets to its pid.
std::vector<uint64_t> machine_pids()
{
	std::vector<uint64_t> pids;
	DIR *dir = opendir("/proc");
	while(dirent *entry = readdir(dir))
	{
		if(entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
		{
			pids.push_back(strtoull(entry->d_name, nullptr, 10));
		}
	}
	closedir(dir);
	return pids;
}

// One parser shared by the benchmarks of this program, built on the first call and kept until
// exit, so state left by one benchmark is still there for the next.
trovi_procfs_parser &parser()
{
	static trovi_procfs_parser s_parser(static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)),
	                                    1000000, true, 1, 1);
	return s_parser;
}

// Counts one item per pid, not per pass: 1000 iterations over 300 pids report 300,000 items, which
// makes the rates of the four per-pid benchmarks comparable.
void per_pid_label(benchmark::State &state, size_t pids)
{
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pids));
	state.SetLabel(std::to_string(pids) + " pids");
}

void BM_get_process_cpu_load(benchmark::State &state)
{
	const std::vector<uint64_t> pids = machine_pids();
	// Wait for the first snapshot so that lookups find the pids.
	for(int i = 0; i < 5000 && parser().get_process_cpu_load(pids.front()) == -1; i++)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	// The wait above polls just the first pid and gives up after 5000 sleeps of 1 ms, so the loop
	// starts after some seconds even if the load is still -1.
	for(auto _ : state)
	{
		for(uint64_t pid : pids)
		{
			benchmark::DoNotOptimize(parser().get_process_cpu_load(pid));
		}
	}
	per_pid_label(state, pids.size());
}
BENCHMARK(BM_get_process_cpu_load);

void BM_unordered_map_find(benchmark::State &state)
{
	const std::vector<uint64_t> pids = machine_pids();
	std::unordered_map<uint64_t, double> loads;
	for(uint64_t pid : pids)
	{
		loads[pid] = 1;
	}
	for(auto _ : state)
	{
		for(uint64_t pid : pids)
		{
			benchmark::DoNotOptimize(loads.find(pid));
		}
	}
	per_pid_label(state, pids.size());
}
BENCHMARK(BM_unordered_map_find);

void BM_get_process_cpu_load_sync(benchmark::State &state)
{
	const std::vector<uint64_t> pids = machine_pids();
	// set() runs twice, 20 ms apart, before timing starts. The loop does not call it, so its cost
	// stays out of the per-pid figure.
	parser().m_global_jiffies.set();
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	parser().m_global_jiffies.set();
	// One slot per pid, at the same index as in pids. The slots outlive an iteration: the first
	// pass hands in UNSAMPLED, later passes whatever the call before left there.
	std::vector<uint64_t> old(pids.size(), trovi_procfs_parser::UNSAMPLED);
	for(auto _ : state)
	{
		for(size_t i = 0; i < pids.size(); i++)
		{
			benchmark::DoNotOptimize(
			    parser().get_process_cpu_load_sync(pids[i], &old[i]));
		}
	}
	per_pid_label(state, pids.size());
}
BENCHMARK(BM_get_process_cpu_load_sync);

void BM_open_read_close_stat(benchmark::State &state)
{
	const std::vector<uint64_t> pids = machine_pids();
	std::vector<std::string> paths;
	for(uint64_t pid : pids)
	{
		// Paths are built ahead, so string formatting is not charged to the file access.
		paths.push_back("/proc/" + std::to_string(pid) + "/stat");
	}
	char buf[4096];
	for(auto _ : state)
	{
		for(const std::string &path : paths)
		{
			const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
			// A process that has exited since the listing makes open() return -1; its read and
			// close are then skipped, but it still counts as an item.
			if(fd >= 0)
			{
				benchmark::DoNotOptimize(read(fd, buf, sizeof(buf)));
				close(fd);
			}
		}
	}
	per_pid_label(state, pids.size());
}
BENCHMARK(BM_open_read_close_stat);

// Nine excludes, svc0-* to svc8-*, that miss the name "abcserver", then one include that fits it:
// +(a|b|c) takes "abc" and the star takes "server". The matching rule is last, behind all the
// misses.
std::string glob_rules_yaml()
{
	std::string yaml;
	for(int i = 0; i < 9; i++)
	{
		yaml += "- exclude: {process.name: \"svc" + std::to_string(i) + "-*\"}\n";
	}
	return yaml + "- include: {process.name: \"+(a|b|c)*\"}\n";
}

void BM_conf_match_10_globs(benchmark::State &state)
{
	proc_filter::conf conf("bench");
	conf.set_enabled(true);
	// Parsing the YAML into rules happens once, outside the timed loop, which then measures
	// match() alone.
	conf.set_rules(
	    YAML::Load(glob_rules_yaml()).as<std::vector<object_filter_config::filter_rule>>());
	thread_analyzer_info thread(nullptr, nullptr, 1);
	thread.m_comm = "abcserver";
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(conf.match(&thread, &thread, nullptr, nullptr));
	}
}
BENCHMARK(BM_conf_match_10_globs);

void BM_fnmatch_10(benchmark::State &state)
{
	std::vector<std::string> patterns;
	for(int i = 0; i < 9; i++)
	{
		patterns.push_back("svc" + std::to_string(i) + "-*");
	}
	// Has to stay the same list as in glob_rules_yaml(), or the two benchmarks no longer compare
	// like with like.
	patterns.push_back("+(a|b|c)*");
	const std::string name = "abcserver";
	for(auto _ : state)
	{
		for(const std::string &pattern : patterns)
		{
			// FNM_EXTMATCH is the GNU extension that gives +(a|b|c) its meaning; without it the
			// plus sign and brackets would be matched literally. All ten patterns are tried, with
			// no stop at a match.
			benchmark::DoNotOptimize(
			    fnmatch(pattern.c_str(), name.c_str(), FNM_EXTMATCH));
		}
	}
}
BENCHMARK(BM_fnmatch_10);
} // namespace

BENCHMARK_MAIN();
