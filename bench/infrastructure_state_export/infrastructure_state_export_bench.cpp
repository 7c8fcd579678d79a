// Global Kubernetes export of a cluster of 2,500, 10,000 and 40,000 pods (each
// with a container, under ten namespaces, a hundred nodes and a deployment's
// replica set per twenty pods): the dedicated per-kind messages beside the
// generic group copies, and beside the least an export must do, a copy of
// every stored group. Counters are per pod, so a cost that grows with the
// cluster shows as a rising rate.
#include "bench_logging.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "tavrix.pb.h"
#include "test_files.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
constexpr uint64_t c_s = 1000000000ULL;

tavrixproto::congroup_update_event added(const std::string &kind, const std::string &id,
                                         const std::string &name_tag, const std::string &name)
{
	tavrixproto::congroup_update_event evt;
	evt.set_type(tavrixproto::ADDED);
	auto *cg = evt.mutable_object();
	cg->mutable_uid()->set_kind(kind);
	cg->mutable_uid()->set_id(id);
	if(!name_tag.empty())
	{
		(*cg->mutable_tags())[name_tag] = name;
	}
	return evt;
}

void link(tavrixproto::congroup_update_event &evt, const std::string &kind, const std::string &id)
{
	auto *uid = evt.mutable_object()->add_parents();
	uid->set_kind(kind);
	uid->set_id(id);
}

struct cluster
{
	tvx_test::temp_dir root{"export_bench"};
	trovi inspector;
	std::unique_ptr<infrastructure_state> state;

	explicit cluster(int64_t pods)
	{
		infrastructure_state::parameters params;
		params.root_dir = root.path();
		state = std::make_unique<infrastructure_state>(std::move(params), &inspector,
		                                               nullptr, nullptr, false);
		for(int i = 0; i < 10; ++i)
		{
			const std::string ns = "ns-" + std::to_string(i);
			state->load_single_event(
			    added("k8s_namespace", ns, "kubernetes.namespace.name", ns), false);
		}
		for(int i = 0; i < 100; ++i)
		{
			const std::string node = "node-" + std::to_string(i);
			state->load_single_event(
			    added("k8s_node", node, "kubernetes.node.name", node), false);
		}
		for(int64_t i = 0; i < pods; ++i)
		{
			const std::string ns = "ns-" + std::to_string(i % 10);
			const std::string set = std::to_string(i / 20);
			if(i % 20 == 0)
			{
				auto deployment = added("k8s_deployment", "d-" + set,
				                        "kubernetes.deployment.name", "web-" + set);
				link(deployment, "k8s_namespace", ns);
				state->load_single_event(deployment, false);
				auto rs = added("k8s_replicaset", "rs-" + set,
				                "kubernetes.replicaSet.name", "web-" + set + "-1");
				link(rs, "k8s_namespace", ns);
				link(rs, "k8s_deployment", "d-" + set);
				state->load_single_event(rs, false);
			}
			const std::string id = std::to_string(i);
			auto pod =
			    added("k8s_pod", "pod-" + id, "kubernetes.pod.name", "web-" + id);
			(*pod.mutable_object()
			      ->mutable_tags())[infrastructure_state::POD_STATUS_PHASE_TAG] =
			    "Running";
			link(pod, "k8s_namespace", ns);
			link(pod, "k8s_node", "node-" + std::to_string(i % 100));
			link(pod, "k8s_replicaset", "rs-" + set);
			state->load_single_event(pod, false);
			auto container = added("container", "c-" + id, "", "");
			link(container, "k8s_pod", "pod-" + id);
			state->load_single_event(container, false);
		}
	}
};

void dedicated_global_export(benchmark::State &bench)
{
	tvx_bench::quiet_log("infrastructure_state_export_bench");
	cluster c(bench.range(0));
	uint64_t ts = 10 * c_s;
	for(auto _ : bench)
	{
		tavrixproto::k8s_state out;
		c.state->get_state(&out, ts);
		ts += c_s;
		benchmark::DoNotOptimize(out.pods_size());
	}
	bench.SetItemsProcessed(bench.iterations() * bench.range(0));
	c.state.reset();
	g_log.reset();
}

void generic_global_export(benchmark::State &bench)
{
	tvx_bench::quiet_log("infrastructure_state_export_bench");
	cluster c(bench.range(0));
	uint64_t ts = 10 * c_s;
	for(auto _ : bench)
	{
		infrastructure_state::groups_t out;
		c.state->get_state(&out, ts);
		ts += c_s;
		benchmark::DoNotOptimize(out.size());
	}
	bench.SetItemsProcessed(bench.iterations() * bench.range(0));
	c.state.reset();
	g_log.reset();
}

void anchor_copy_every_group(benchmark::State &bench)
{
	tvx_bench::quiet_log("infrastructure_state_export_bench");
	cluster c(bench.range(0));
	const infrastructure_store &store = c.state->store();
	for(auto _ : bench)
	{
		infrastructure_state::groups_t out;
		store.visit([&out](const tavrixproto::container_group &cg) { *out.Add() = cg; });
		benchmark::DoNotOptimize(out.size());
	}
	bench.SetItemsProcessed(bench.iterations() * bench.range(0));
	c.state.reset();
	g_log.reset();
}
} // namespace

BENCHMARK(dedicated_global_export)
    ->Arg(2500)
    ->Arg(10000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(generic_global_export)->Arg(2500)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(anchor_copy_every_group)
    ->Arg(2500)
    ->Arg(10000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
