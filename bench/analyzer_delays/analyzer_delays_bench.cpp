// The delays of one interval: pruning and unions of 10,000 transactions
// (half incoming, half outgoing) spread over 8 CPUs, and 4 and 16 times
// as many, beside a std::sort of the same entries. Both copy the lists
// first, as the sort and the pruning work in place.
#include "analyzer/delays.h"
#include "counters/trovi_transaction_counters.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

constexpr uint32_t CPUS = 8;
constexpr size_t BASE_ENTRIES = 10000;

struct interval_lists
{
	trovi_percpu_trlists servers;
	trovi_percpu_trlists clients;
};

// Requests of 0.1 to 5 ms at random times in one second, each server
// request with one call to the next tier inside it, stored unsorted.
interval_lists make_lists(size_t entries)
{
	std::mt19937_64 random(7);
	std::uniform_int_distribution<uint64_t> start(0, 1000000000);
	std::uniform_int_distribution<uint64_t> length(100000, 5000000);
	std::uniform_int_distribution<uint32_t> cpu(0, CPUS - 1);
	interval_lists lists;
	lists.servers.resize(CPUS);
	lists.clients.resize(CPUS);
	for(size_t i = 0; i < entries / 2; ++i)
	{
		const uint64_t s = start(random);
		const uint64_t e = s + length(random);
		lists.servers[cpu(random)].push_back({s, e, trovi_trlist_entry::FL_EXTERNAL});
		const uint64_t cs = s + (e - s) / 4;
		lists.clients[cpu(random)].push_back({cs, cs + (e - s) / 2, 0});
	}
	return lists;
}

const interval_lists &lists_of(size_t entries)
{
	static const interval_lists s_1 = make_lists(BASE_ENTRIES);
	static const interval_lists s_4 = make_lists(BASE_ENTRIES * 4);
	static const interval_lists s_16 = make_lists(BASE_ENTRIES * 16);
	return entries == BASE_ENTRIES ? s_1 : entries == BASE_ENTRIES * 4 ? s_4 : s_16;
}

void BM_delays_prune_and_union(benchmark::State &state)
{
	const interval_lists &source = lists_of(static_cast<size_t>(state.range(0)));
	trovi_delays delays(CPUS);
	trovi_transaction_counters counters;
	counters.add_in(1, 1);
	trovi_delays_info out;
	for(auto _ : state)
	{
		interval_lists lists = source;
		delays.compute_host_container_delays(&counters, &lists.clients, &lists.servers,
		                                     &out);
		benchmark::DoNotOptimize(out.m_local_processing_ns);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_anchor_std_sort(benchmark::State &state)
{
	const interval_lists &source = lists_of(static_cast<size_t>(state.range(0)));
	for(auto _ : state)
	{
		interval_lists lists = source;
		for(trovi_percpu_trlists *side : {&lists.servers, &lists.clients})
		{
			for(std::vector<trovi_trlist_entry> &list : *side)
			{
				std::sort(list.begin(), list.end(), trovi_trlist_entry_comparer());
			}
		}
		benchmark::DoNotOptimize(lists.servers[0].data());
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_delays_prune_and_union)
    ->Arg(BASE_ENTRIES)
    ->Arg(BASE_ENTRIES * 4)
    ->Arg(BASE_ENTRIES * 16);
BENCHMARK(BM_anchor_std_sort)->Arg(BASE_ENTRIES)->Arg(BASE_ENTRIES * 4)->Arg(BASE_ENTRIES * 16);

BENCHMARK_MAIN();
