// A pod list of 2,500, 10,000 and 40,000 pods from the stand-in API server
// (plain, loopback) into the client's state, beside JsonCpp parsing the same
// document (the anchor) and the two steps of the client run alone on it:
// libjq shaping it with the pod handler's list filter into a JsonCpp value,
// and the pod handler applying the shaped items to an empty state; and the
// jq step's fixed cost, a one-pod list through a new query.
#include "fake_k8s_api.h"
#include "http/json_query.h"
#include "k8s/api/k8s.h"
#include "k8s/k8s_pod_handler.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace
{
const std::string &pod_list(int pods)
{
	static std::map<int, std::string> s_lists;
	std::string &list = s_lists[pods];
	if(!list.empty())
	{
		return list;
	}
	std::string items;
	for(int i = 0; i < pods; ++i)
	{
		const std::string n = std::to_string(i);
		items +=
		    std::string(i == 0 ? "" : ",") + R"({"metadata":{"name":"web-)" + n +
		    R"(","uid":"5f0c1d2e-0000-4000-8000-)" + std::to_string(100000000000 + i) +
		    R"(","namespace":"shop","labels":{"app":"web"}},"spec":{"nodeName":"node-1",)"
		    R"("containers":[{"name":"web","ports":[{"name":"http","containerPort":80,)"
		    R"("protocol":"TCP"}]}]},"status":{"phase":"Running","hostIP":"10.0.0.1",)"
		    R"("podIP":"10.244.0.1","containerStatuses":[{"restartCount":0,)"
		    R"("containerID":"containerd://)" +
		    std::string(64, 'a') + R"("}]}})";
	}
	// The server ends the document with a newline, as the client expects.
	list = R"({"kind":"PodList","apiVersion":"v1","items":[)" + items + "]}\n";
	return list;
}

void quiet()
{
	g_logger.set_severity(trovi_logger::SEV_FATAL);
}

void sizes(benchmark::internal::Benchmark *b)
{
	b->Arg(2500)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(3);
}

void bm_list_into_state(benchmark::State &state)
{
	quiet();
	const int pods = static_cast<int>(state.range(0));
	tvx_test::fake_k8s_api api;
	api.answer("/api/v1/pods", {tvx_test::http_sized_response(pod_list(pods))});
	for(auto _ : state)
	{
		k8s::m_components = {{k8s_component::K8S_POD, "pods"}};
		k8s client(api.url());
		while(client.count(k8s_component::K8S_POD) != static_cast<size_t>(pods))
		{
			client.watch();
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	}
	k8s::m_components.clear();
	state.counters["us_per_pod"] =
	    benchmark::Counter(static_cast<double>(pods) * static_cast<double>(state.iterations()),
	                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(bm_list_into_state)->Name("k8s_api/list_into_state")->Apply(sizes);

void bm_jsoncpp_parse(benchmark::State &state)
{
	const std::string &document = pod_list(static_cast<int>(state.range(0)));
	for(auto _ : state)
	{
		Json::Value root;
		Json::Reader().parse(document, root, false);
		benchmark::DoNotOptimize(root);
	}
}
BENCHMARK(bm_jsoncpp_parse)->Name("k8s_api/anchor_jsoncpp_parse_list")->Apply(sizes);

void bm_jq_state_filter(benchmark::State &state)
{
	const std::string &document = pod_list(static_cast<int>(state.range(0)));
	json_query jq;
	for(auto _ : state)
	{
		Json::Value shaped;
		jq.process(document, k8s_pod_handler::STATE_FILTER);
		benchmark::DoNotOptimize(jq.result_value(shaped));
	}
}
BENCHMARK(bm_jq_state_filter)->Name("k8s_api/step_jq_shape_list")->Apply(sizes);

// The fixed cost of the jq step: a one-pod list through a query made anew
// each time, as every new handler or reconnection makes one.
void bm_jq_new_query_one_pod(benchmark::State &state)
{
	const std::string &document = pod_list(1);
	for(auto _ : state)
	{
		json_query jq;
		Json::Value shaped;
		jq.process(document, k8s_pod_handler::STATE_FILTER);
		benchmark::DoNotOptimize(jq.result_value(shaped));
	}
}
BENCHMARK(bm_jq_new_query_one_pod)
    ->Name("k8s_api/step_jq_shape_one_pod_new_query")
    ->Unit(benchmark::kMicrosecond);

void bm_jsoncpp_parse_one_pod(benchmark::State &state)
{
	const std::string &document = pod_list(1);
	for(auto _ : state)
	{
		Json::Value root;
		Json::Reader().parse(document, root, false);
		benchmark::DoNotOptimize(root);
	}
}
BENCHMARK(bm_jsoncpp_parse_one_pod)
    ->Name("k8s_api/anchor_jsoncpp_parse_one_pod_list")
    ->Unit(benchmark::kMicrosecond);

void bm_apply_items(benchmark::State &state)
{
	quiet();
	const std::string &document = pod_list(static_cast<int>(state.range(0)));
	json_query jq;
	Json::Value shaped;
	jq.process(document, k8s_pod_handler::STATE_FILTER);
	jq.result_value(shaped);
	for(auto _ : state)
	{
		state.PauseTiming();
		Json::Value items = shaped;
		auto k8s = std::make_unique<k8s_state_t>(false, 2);
		auto handler = std::make_unique<k8s_pod_handler>(
		    *k8s, nullptr, nullptr, "", "1.1", nullptr, nullptr, false, false, "");
		state.ResumeTiming();
		handler->handle_json(std::move(items));
		// Tearing the state down is not part of applying.
		state.PauseTiming();
		handler.reset();
		k8s.reset();
		state.ResumeTiming();
	}
}
BENCHMARK(bm_apply_items)->Name("k8s_api/step_apply_shaped_items")->Apply(sizes);
} // namespace

BENCHMARK_MAIN();
