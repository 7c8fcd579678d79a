// The top-program lists of the older process emission over 5,000 programs
// with 30 per list, beside one std::partial_sort of the same records.
#include "analyzer/trovi_analyzer.h"
#include "analyzer_thread.h"
#include "inspector/trovi.h"
#include "trovi_procinfo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr size_t c_programs = 5000;
constexpr uint32_t c_howmany = 30;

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
			t->allocate_procinfo_if_not_present();
			t->m_procinfo->m_cpuload = cpu(rng);
			t->m_cpuload = t->m_procinfo->m_cpuload;
			t->m_vmsize_kb = amount(rng);
			t->m_procinfo->m_vmrss_kb = amount(rng);
			t->m_procinfo->m_proc_metrics.m_io_file.add_in(1, 0, amount(rng));
			t->m_procinfo->m_proc_metrics.m_io_net.add_in(1, 0, amount(rng));
			records.push_back(t.get());
			owned.push_back(std::move(t));
		}
	}

	trovi inspector;
	trovi_analyzer analyzer;
	std::vector<std::unique_ptr<thread_analyzer_info>> owned;
	std::vector<thread_analyzer_info *> records;
};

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
			t->m_procinfo->m_excluded = true;
		}
		set.analyzer.filter_top_programs_normaldriver_deprecated(
		    set.records.begin(), set.records.end(), false, c_howmany);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c_programs));
}

void partial_sort_anchor(benchmark::State &state)
{
	program_set &set = programs();
	std::vector<thread_analyzer_info *> copy = set.records;
	for(auto _ : state)
	{
		std::partial_sort(copy.begin(), copy.begin() + c_howmany, copy.end(),
		                  threadinfo_cmp_cpu);
		benchmark::DoNotOptimize(copy.front());
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c_programs));
}
} // namespace

BENCHMARK(normal_driver_filter);
BENCHMARK(partial_sort_anchor);
BENCHMARK_MAIN();
