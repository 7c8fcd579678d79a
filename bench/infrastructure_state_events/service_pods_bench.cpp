// Pods joining one service: 1,000, 4,000 and 16,000 pods whose labels the
// service selects, each stored and told to the pod store, which links it both
// ways; beside the least a duplicate check of one link must cost, an
// unordered_set insert per pod. Counters are per pod, so a cost that grows
// with the service's size shows as a falling rate.
#include "bench_logging.h"
#include "infrastructure_store/infrastructure_store.h"
#include "k8s_store/k8s_pod_store.h"
#include "logging/common_logger.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace
{
const congroup_key c_service{"k8s_service", "svc"};

std::vector<std::string> pod_ids(int64_t count)
{
	std::vector<std::string> ids;
	for(int64_t i = 0; i < count; ++i)
	{
		ids.push_back("pod-" + std::to_string(i));
	}
	return ids;
}

void pods_join_one_service(benchmark::State &bench)
{
	tvx_bench::quiet_log("service_pods_bench");
	const auto ids = pod_ids(bench.range(0));
	for(auto _ : bench)
	{
		bench.PauseTiming();
		infrastructure_store store;
		k8s_pod_store pods;
		{
			auto svc = store.add_or_get_write(c_service);
			svc->set_namespace_("prod");
			(*svc->mutable_tags())["kubernetes.service.name"] = "web";
			(*svc->mutable_selectors())["app"] = "web";
		}
		pods.handle_add(c_service, store);
		bench.ResumeTiming();
		for(const auto &id : ids)
		{
			const congroup_key key{"k8s_pod", id};
			{
				auto pod = store.add_or_get_write(key);
				pod->set_namespace_("prod");
				(*pod->mutable_tags())["kubernetes.pod.label.app"] = "web";
			}
			pods.handle_add(key, store);
		}
		bench.PauseTiming();
		benchmark::DoNotOptimize(store.get_read(c_service)->children_size());
		bench.ResumeTiming();
	}
	bench.SetItemsProcessed(bench.iterations() * bench.range(0));
	g_log.reset();
}

void anchor_unordered_set_insert(benchmark::State &bench)
{
	const auto ids = pod_ids(bench.range(0));
	for(auto _ : bench)
	{
		std::unordered_set<std::string> links;
		for(const auto &id : ids)
		{
			links.insert(id);
		}
		benchmark::DoNotOptimize(links.size());
	}
	bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
} // namespace

BENCHMARK(pods_join_one_service)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(anchor_unordered_set_insert)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
