// Fork storms on the descriptor tables. A parent forks N children, whose
// tables start as pending copies of its own; then, oldest first or newest
// first, each child opens a file (and so takes its copy) and exits: the
// cost per child must not grow with N, in either order. Beside it, the
// parent that once held 4,000 descriptors up to number 32,000 and now 3,
// whose N children each open a file and stay: a copy must cost what the
// parent holds, not what it once held. N at 1x, 4x and 16x; each storm's
// time, and the peak growth of the resident set of the same storm run in
// a fresh process (so that memory freed earlier cannot hide it).
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_fdtable.h"
#include "fresh_process_memory.h"
#include "inspector/trovi.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
enum storm_kind
{
	exit_oldest_first,
	exit_newest_first,
	once_wide_parent_children_stay
};

trovi_fdinfo_t file_named(const char *name)
{
	trovi_fdinfo_t fd;
	fd.m_type = MORV_FD_FILE;
	fd.add_filename(name);
	return fd;
}

void fill_parent(trovi_fdtable &parent, storm_kind kind)
{
	if(kind != once_wide_parent_children_stay)
	{
		for(int64_t fd = 0; fd < 16; ++fd)
		{
			parent.add(fd, file_named("/var/log/app.log"));
		}
		return;
	}
	for(int64_t fd = 0; fd < 32000; fd += 8)
	{
		parent.add(fd, file_named("/var/log/app.log"));
	}
	for(int64_t fd = 24; fd < 32000; fd += 8)
	{
		parent.erase(fd);
	}
}

void storm(storm_kind kind, int64_t children)
{
	trovi inspector;
	trovi_fdtable parent(&inspector);
	fill_parent(parent, kind);
	std::vector<std::unique_ptr<trovi_fdtable>> forked(static_cast<size_t>(children));
	for(auto &child : forked)
	{
		child = std::make_unique<trovi_fdtable>(&inspector);
		child->share_from(parent);
	}
	const trovi_fdinfo_t opened = file_named("/tmp/child");
	if(kind == once_wide_parent_children_stay)
	{
		for(auto &child : forked)
		{
			child->add(100, opened);
		}
		return;
	}
	for(int64_t i = 0; i < children; ++i)
	{
		const int64_t leaving = kind == exit_oldest_first ? i : children - 1 - i;
		std::unique_ptr<trovi_fdtable> &child = forked[static_cast<size_t>(leaving)];
		child->add(100, opened);
		child.reset();
	}
}

constexpr const char *c_memory_option = "--measure-storm=";

// The fresh process's side: prints the peak growth in kB.
int measure_storm(const char *arguments)
{
	int kind = 0;
	long long children = 0;
	if(sscanf(arguments, "%d,%lld", &kind, &children) != 2)
	{
		return 1;
	}
	const long before = tvx_bench::resident_kb();
	storm(static_cast<storm_kind>(kind), children);
	printf("%ld\n", tvx_bench::peak_kb() - before);
	return 0;
}

void bm_storm(benchmark::State &state, storm_kind kind)
{
	const int64_t children = state.range(0);
	for(auto _ : state)
	{
		storm(kind, children);
	}
	state.SetItemsProcessed(state.iterations() * children);
	const long peak_kb = tvx_bench::growth_in_fresh_process(
	    std::string(c_memory_option) + std::to_string(static_cast<int>(kind)) + "," +
	    std::to_string(children));
	state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
}

void bm_exit_oldest_first(benchmark::State &state)
{
	bm_storm(state, exit_oldest_first);
}

void bm_exit_newest_first(benchmark::State &state)
{
	bm_storm(state, exit_newest_first);
}

void bm_once_wide_parent(benchmark::State &state)
{
	bm_storm(state, once_wide_parent_children_stay);
}
} // namespace

BENCHMARK(bm_exit_oldest_first)
    ->Name("fork_storm/exit_oldest_first")
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(bm_exit_newest_first)
    ->Name("fork_storm/exit_newest_first")
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(bm_once_wide_parent)
    ->Name("fork_storm/once_wide_parent_children_stay")
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char **argv)
{
	if(argc == 2 && strncmp(argv[1], c_memory_option, strlen(c_memory_option)) == 0)
	{
		return measure_storm(argv[1] + strlen(c_memory_option));
	}
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
