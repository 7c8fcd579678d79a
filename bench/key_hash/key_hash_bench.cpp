// Tables keyed by tid, filled with 5,000, 20,000 and 80,000 keys: the
// capture file's process table (morv_pack_builder_add_proc), the scan's
// process table (morv_proc_add) and the inspector's tid index (store, then
// find every key). Beside sequential tids, the anchor, two sets an author
// could pick against a fixed multiplicative hash: multiples of 2^48 (the
// middle bits of their products agree) and multiples of the multiplier's
// inverse (all products small, so their top bits agree). Counters are per
// key, so keys sharing buckets show as a falling rate.
#include "proc/morv_proc_pack_builder.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_scan_state.h"
#include "threads/trovi_thread_index.h"
#include "threads/trovi_threadinfo.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
enum key_set
{
	sequential,
	multiples_of_2_48,
	inverse_multiples
};

uint64_t inverse(uint64_t odd)
{
	uint64_t x = odd;
	for(int i = 0; i < 6; i++)
	{
		x *= 2 - odd * x;
	}
	return x;
}

std::vector<uint64_t> keys(key_set set, int64_t count)
{
	static const uint64_t c_inverse = inverse(0x9E3779B97F4A7C15ull);
	std::vector<uint64_t> out;
	for(int64_t j = 0; j < count; j++)
	{
		const uint64_t n = static_cast<uint64_t>(j + 1);
		out.push_back(set == sequential          ? 1000 + n
		              : set == multiples_of_2_48 ? n << 48
		                                         : n * c_inverse);
	}
	return out;
}

// A fresh scan state takes every tid through insert.
template <typename Insert>
void scan_table(benchmark::State &bench, key_set set, const Insert &insert)
{
	const auto tids = keys(set, bench.range(0));
	char err[MORV_LASTERR_LEN];
	for(auto _ : bench)
	{
		morv_scan_state state;
		morv_scan_state_init(&state, err);
		for(uint64_t tid : tids)
		{
			benchmark::DoNotOptimize(insert(&state, tid));
		}
		morv_scan_state_free(&state);
	}
	bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}

void pack_builder(benchmark::State &bench, key_set set)
{
	morv_threadinfo tinfo{};
	scan_table(bench, set,
	           [&tinfo](morv_scan_state *state, uint64_t tid)
	           {
		           tinfo.tid = tid;
		           tinfo.pid = tid;
		           return morv_pack_builder_add_proc(state, &tinfo);
	           });
}

void proc_table(benchmark::State &bench, key_set set)
{
	scan_table(bench, set,
	           [](morv_scan_state *state, uint64_t tid)
	           { return morv_proc_add(state, tid, morv_proc_alloc(state)); });
}

void thread_index(benchmark::State &bench, key_set set)
{
	const auto tids = keys(set, bench.range(0));
	// The index holds references into the map's nodes; one record serves.
	const std::shared_ptr<trovi_threadinfo> record;
	for(auto _ : bench)
	{
		trovi_thread_index index;
		for(uint64_t tid : tids)
		{
			index.store(static_cast<int64_t>(tid), &record);
		}
		for(uint64_t tid : tids)
		{
			benchmark::DoNotOptimize(index.find(static_cast<int64_t>(tid)));
		}
	}
	bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
} // namespace

int main(int argc, char **argv)
{
	const struct
	{
		const char *name;
		void (*run)(benchmark::State &, key_set);
	} tables[] = {{"pack_builder", pack_builder},
	              {"proc_table", proc_table},
	              {"thread_index", thread_index}};
	const struct
	{
		const char *name;
		key_set set;
	} sets[] = {{"sequential", sequential},
	            {"multiples_of_2_48", multiples_of_2_48},
	            {"inverse_multiples", inverse_multiples}};
	for(const auto &table : tables)
	{
		for(const auto &set : sets)
		{
			benchmark::RegisterBenchmark(
			    (std::string(table.name) + "/" + set.name).c_str(), table.run, set.set)
			    ->Arg(5000)
			    ->Arg(20000)
			    ->Arg(80000)
			    ->Unit(benchmark::kMillisecond);
		}
	}
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
