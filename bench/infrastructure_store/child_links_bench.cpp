// Children leaving a parent of 4,000, 16,000 and 64,000 pods through the
// index of child links: half of them, then one compaction; and 256 one by
// one from the front, each of which once moved every later child up.
// Counters are per removal, so a cost that grows with the parent more than
// linearly shows as a falling rate; beside them, erasing the front pointer
// of a plain vector as large, what a removal costs that moves the rest.
#include "infrastructure_store/child_link_index.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
const congroup_key c_owner{"k8s_namespace", "ns"};

congroup_key pod(int64_t i)
{
	return {"k8s_pod", "pod-" + std::to_string(i)};
}

void fill(child_link_index &index, child_link_index::congroup_uids *children, int64_t count)
{
	for(int64_t i = 0; i < count; ++i)
	{
		index.append(c_owner, children, pod(i));
	}
}

void half_leave_in_one_pass(benchmark::State &bench)
{
	const int64_t count = bench.range(0);
	child_link_index index;
	child_link_index::congroup_uids children;
	for(auto _ : bench)
	{
		bench.PauseTiming();
		index.clear();
		children.Clear();
		fill(index, &children, count);
		bench.ResumeTiming();
		for(int64_t i = 1; i < count; i += 2)
		{
			index.erase_first(c_owner, &children, pod(i));
		}
		index.compact(c_owner, &children);
		benchmark::DoNotOptimize(children.size());
	}
	bench.SetItemsProcessed(bench.iterations() * (count / 2));
}

void one_leaves_per_pass_from_the_front(benchmark::State &bench)
{
	const int64_t count = bench.range(0);
	const int64_t leaving = 256;
	child_link_index index;
	child_link_index::congroup_uids children;
	for(auto _ : bench)
	{
		bench.PauseTiming();
		index.clear();
		children.Clear();
		fill(index, &children, count);
		bench.ResumeTiming();
		for(int64_t i = 0; i < leaving; ++i)
		{
			index.erase_first(c_owner, &children, pod(i));
		}
		benchmark::DoNotOptimize(children.size());
	}
	bench.SetItemsProcessed(bench.iterations() * leaving);
}

void anchor_vector_erase_front(benchmark::State &bench)
{
	const int64_t count = bench.range(0);
	const int64_t leaving = 256;
	std::vector<void *> pointers(count, nullptr);
	for(auto _ : bench)
	{
		bench.PauseTiming();
		pointers.assign(count, &bench);
		bench.ResumeTiming();
		for(int64_t i = 0; i < leaving; ++i)
		{
			pointers.erase(pointers.begin());
		}
		benchmark::DoNotOptimize(pointers.data());
	}
	bench.SetItemsProcessed(bench.iterations() * leaving);
}
} // namespace

BENCHMARK(half_leave_in_one_pass)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
BENCHMARK(one_leaves_per_pass_from_the_front)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(anchor_vector_erase_front)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
