// The legacy Kubernetes export: a pod's metrics through the setter table
// beside a std::unordered_map find of the same names, and the export of a
// pod group with 20 metrics (the 8 of the pod table, 12 dropped) and 10
// labels beside CopyFrom of the exported message.
#include "legacy_k8s/k8s_resource.h"
#include "legacy_k8s/legacy_k8s_protobuf.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

using namespace tavrixproto;

namespace
{
// Names are read from the setter table itself, so a lookup of one of them in that table finds an
// entry, and the list follows the table when metrics are added or removed.
std::vector<std::string> pod_metric_names()
{
	std::vector<std::string> names;
	for(const auto &row : legacy_k8s::K8sResource<k8s_pod>::metrics)
	{
		names.push_back(row.first);
	}
	return names;
}

void pod_metrics_through_setters(benchmark::State &state)
{
	const auto names = pod_metric_names();
	const auto &table = legacy_k8s::K8sResource<k8s_pod>::metrics;
	// One message serves the whole run, which keeps its construction out of the timed loop.
	k8s_pod pod;
	size_t i = 0;
	for(auto _ : state)
	{
		// The index wraps round the names, so successive passes look up different keys. The result
		// is dereferenced without an end check because the names came from this same table.
		const auto found = table.find(names[i++ % names.size()]);
		found->second(&pod, 3.0);
		benchmark::DoNotOptimize(pod);
	}
}
BENCHMARK(pod_metrics_through_setters);

// Only the find is timed here; no setter is called, so the gap to the setter run includes the
// setter's own work.
void anchor_unordered_map_find(benchmark::State &state)
{
	const auto names = pod_metric_names();
	std::unordered_map<std::string, int> table;
	for(const auto &name : names)
	{
		table.emplace(name, 1);
	}
	size_t i = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(table.find(names[i++ % names.size()]));
	}
}
BENCHMARK(anchor_unordered_map_find);

container_group pod_group()
{
	container_group group;
	group.mutable_uid()->set_kind("k8s_pod");
	group.mutable_uid()->set_id("5f0c6a1e-0000-4b1d-9c2e-1234567890ab");
	(*group.mutable_tags())["kubernetes.pod.name"] = "web-7d9f8c6b5-x2x4q";
	for(int i = 0; i < 10; i++)
	{
		(*group.mutable_tags())["kubernetes.pod.label.key" + std::to_string(i)] =
		    "value" + std::to_string(i);
	}
	int n = 0;
	for(const auto &name : pod_metric_names())
	{
		app_metric *metric = group.add_metrics();
		metric->set_name(name);
		metric->set_value(++n);
	}
	// Tops the group up to 20 metrics whatever the table's size. With 8 table names n is 8 here,
	// so the fillers run from "kubernetes.pod.other.8" with value 9 to "kubernetes.pod.other.19"
	// with value 20.
	while(group.metrics_size() < 20)
	{
		app_metric *metric = group.add_metrics();
		metric->set_name("kubernetes.pod.other." + std::to_string(n));
		metric->set_value(++n);
	}
	congroup_uid *parent = group.add_parents();
	parent->set_kind("k8s_namespace");
	parent->set_id("ns-uid");
	return group;
}

void export_pod(benchmark::State &state)
{
	const container_group group = pod_group();
	for(auto _ : state)
	{
		// A new message each pass keeps one export from adding to the last; its construction and
		// destruction are timed, as in the CopyFrom anchor.
		k8s_pod pod;
		legacy_k8s::export_k8s_object({}, group, &pod, true);
		benchmark::DoNotOptimize(pod);
	}
}
BENCHMARK(export_pod);

void anchor_copy_from_exported_pod(benchmark::State &state)
{
	k8s_pod exported;
	// Exported once before the loop, so the anchor times only the copy of a finished message.
	legacy_k8s::export_k8s_object({}, pod_group(), &exported, true);
	for(auto _ : state)
	{
		k8s_pod pod;
		pod.CopyFrom(exported);
		benchmark::DoNotOptimize(pod);
	}
}
BENCHMARK(anchor_copy_from_exported_pod);
} // namespace

BENCHMARK_MAIN();
