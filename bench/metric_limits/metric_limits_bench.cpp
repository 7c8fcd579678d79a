// Cost of deciding one custom-metric name: a cache hit should be one hash
// lookup, a miss up to one glob match per rule (at most 100 rules).
#include "limits/metric_limits.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

std::vector<user_configured_filter> rules(size_t count)
{
	std::vector<user_configured_filter> filters;
	for(size_t i = 0; i < count; ++i)
	{
		filters.push_back({"app" + std::to_string(i) + ".*.count", false});
	}
	return filters;
}

std::vector<std::string> names(size_t count)
{
	std::vector<std::string> out;
	for(size_t i = 0; i < count; ++i)
	{
		out.push_back("service.requests." + std::to_string(i) + ".latency");
	}
	return out;
}

void decide(benchmark::State &state, unsigned int capacity)
{
	metric_limits limits(rules(static_cast<size_t>(state.range(0))), capacity, 300);
	const auto metric_names = names(1000);
	std::string filter;
	size_t i = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(limits.allow(metric_names[i], filter, nullptr, "statsd"));
		i = (i + 1) % metric_names.size();
	}
}

void cached_decision(benchmark::State &state)
{
	decide(state, metric_limits::CUSTOM_METRICS_CACHE_HARD_LIMIT);
}

void uncached_decision(benchmark::State &state)
{
	decide(state, 0);
}

} // namespace

BENCHMARK(cached_decision)->Arg(1)->Arg(100);
BENCHMARK(uncached_decision)->Arg(1)->Arg(100);
BENCHMARK_MAIN();
