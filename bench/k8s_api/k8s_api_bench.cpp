// A 10,000-pod list from the stand-in API server (plain, loopback) into the
// client's state, beside the two steps it is made of run alone on the same
// document: libjq shaping it with the pod handler's list filter, and JsonCpp
// parsing it.
#include "fake_k8s_api.h"
#include "http/json_query.h"
#include "k8s/api/k8s.h"
#include "k8s/k8s_pod_handler.h"
#include "logger/trovi_logger.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{
constexpr int s_pods = 10000;

std::string pod_list()
{
	std::string items;
	for(int i = 0; i < s_pods; ++i)
	{
		const std::string n = std::to_string(i);
		items +=
		    std::string(i == 0 ? "" : ",") + R"({"metadata":{"name":"web-)" + n +
		    R"(","uid":"uid-)" + n +
		    R"(","namespace":"shop","labels":{"app":"web"}},"spec":{"nodeName":"node-1",)"
		    R"("containers":[{"name":"web","ports":[{"name":"http","containerPort":80,)"
		    R"("protocol":"TCP"}]}]},"status":{"phase":"Running","hostIP":"10.0.0.1",)"
		    R"("podIP":"10.244.0.1","containerStatuses":[{"restartCount":0,)"
		    R"("containerID":"containerd://)" +
		    std::string(64, 'a') + R"("}]}})";
	}
	// The server ends the document with a newline, as the client expects.
	return R"({"kind":"PodList","apiVersion":"v1","items":[)" + items + "]}\n";
}

void bm_list_into_state(benchmark::State &state)
{
	g_logger.set_severity(trovi_logger::SEV_FATAL);
	tvx_test::fake_k8s_api api;
	api.answer("/api/v1/pods", {tvx_test::http_sized_response(pod_list())});
	for(auto _ : state)
	{
		k8s::m_components = {{k8s_component::K8S_POD, "pods"}};
		k8s client(api.url());
		while(client.count(k8s_component::K8S_POD) != s_pods)
		{
			client.watch();
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	}
	k8s::m_components.clear();
}
BENCHMARK(bm_list_into_state)->Unit(benchmark::kMillisecond)->Iterations(5);

void bm_jq_state_filter(benchmark::State &state)
{
	const std::string document = pod_list();
	json_query jq;
	for(auto _ : state)
	{
		jq.process(document, k8s_pod_handler::STATE_FILTER);
		benchmark::DoNotOptimize(jq.result());
	}
}
BENCHMARK(bm_jq_state_filter)->Unit(benchmark::kMillisecond)->Iterations(5);

void bm_jsoncpp_parse(benchmark::State &state)
{
	const std::string document = pod_list();
	for(auto _ : state)
	{
		Json::Value root;
		Json::Reader().parse(document, root, false);
		benchmark::DoNotOptimize(root);
	}
}
BENCHMARK(bm_jsoncpp_parse)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

BENCHMARK_MAIN();
