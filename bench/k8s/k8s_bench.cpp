// Replaying pod watch events into the Kubernetes state, beside parsing the
// same lines alone; and the state's uid lookup in a large pod table beside a
// hash lookup of the same uids.
#include "k8s/k8s_dispatcher.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>

#include <string>
#include <vector>

namespace
{
constexpr int s_pods = 10000;

std::string uid_of(int i)
{
	return "5f0c1d2e-0000-4000-8000-" + std::to_string(100000000000 + i);
}

std::vector<std::string> pod_lines()
{
	std::vector<std::string> lines;
	lines.reserve(s_pods);
	for(int i = 0; i < s_pods; ++i)
	{
		const std::string n = std::to_string(i);
		lines.push_back(
		    R"({"type":"ADDED","object":{"kind":"Pod","apiVersion":"v1","metadata":{"name":"web-)" +
		    n + R"(","uid":")" + uid_of(i) +
		    R"(","namespace":"shop","labels":{"app":"web","pod-template-hash":"6d4cf56db6"}},)"
		    R"("spec":{"nodeName":"node-)" +
		    std::to_string(i % 50) +
		    R"(","containers":[{"name":"web","image":"nginx:1.25","ports":[{"name":"http","containerPort":80,"protocol":"TCP"}]}]},)"
		    R"("status":{"phase":"Running","hostIP":"10.0.0.)" +
		    std::to_string(i % 250) + R"(","podIP":"10.244.)" + std::to_string(i / 250) +
		    "." + std::to_string(i % 250) +
		    R"(","containerStatuses":[{"name":"web","restartCount":0,"containerID":"containerd://)" +
		    std::string(64, 'a' + i % 6) +
		    R"("}]}}})"
		    "\n");
	}
	return lines;
}

void quiet()
{
	g_logger.set_severity(trovi_logger::SEV_FATAL);
}

void bm_parse_pod_lines(benchmark::State &state)
{
	quiet();
	const std::vector<std::string> lines = pod_lines();
	size_t i = 0;
	for(auto _ : state)
	{
		Json::Value root;
		benchmark::DoNotOptimize(Json::Reader().parse(lines[i], root, false));
		benchmark::DoNotOptimize(root);
		i = (i + 1) % lines.size();
	}
}
BENCHMARK(bm_parse_pod_lines)->Name("k8s/anchor_jsoncpp_parse_pod_line_10k");

// Each line once per pass: the first pass adds the pods, later ones update them.
void bm_extract_pod_lines(benchmark::State &state)
{
	quiet();
	const std::vector<std::string> lines = pod_lines();
	k8s_state_t k8s(false, 2);
	k8s_dispatcher dispatcher(k8s_component::K8S_POD, k8s, nullptr);
	size_t i = 0;
	for(auto _ : state)
	{
		dispatcher.extract_data(lines[i], false);
		i = (i + 1) % lines.size();
	}
	state.counters["pods"] = static_cast<double>(k8s.m_pods.size());
}
BENCHMARK(bm_extract_pod_lines)->Name("k8s/dispatcher_extract_pod_line_10k");

k8s_state_t &filled_state()
{
	static k8s_state_t s_state(false, 2);
	if(s_state.m_pods.empty())
	{
		for(int i = 0; i < s_pods; ++i)
		{
			s_state.add_component(s_state.m_pods, "web-" + std::to_string(i), uid_of(i),
			                      "shop");
		}
	}
	return s_state;
}

void bm_find_component_scan(benchmark::State &state)
{
	k8s_state_t &k8s = filled_state();
	std::vector<std::string> uids;
	for(int i = 0; i < s_pods; i += 97)
	{
		uids.push_back(uid_of(i));
	}
	size_t i = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(k8s.find_component(k8s.m_pods, uids[i]));
		i = (i + 1) % uids.size();
	}
}
BENCHMARK(bm_find_component_scan)->Name("k8s/find_component_10k_pods");

void bm_uid_index_find(benchmark::State &state)
{
	k8s_state_t &k8s = filled_state();
	std::vector<std::string> uids;
	for(int i = 0; i < s_pods; i += 97)
	{
		uids.push_back(uid_of(i));
	}
	size_t i = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(k8s.m_uid_types.find(uids[i]));
		i = (i + 1) % uids.size();
	}
}
BENCHMARK(bm_uid_index_find)->Name("k8s/anchor_uid_index_find_10k");
} // namespace

BENCHMARK_MAIN();
