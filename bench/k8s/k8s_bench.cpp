// Watch events of 10,000 distinct pods replayed through the dispatcher into
// an empty state, beside JsonCpp parsing the same lines (the anchor); the
// state's uid lookup in a table of 50,000 pods beside an unordered_map find
// of the same uids; and a pod's removal and re-addition in tables of 10,000
// and 40,000 pods, whose array closes the gap of every removal; and the
// service sync: one service per 10 pods, each with a named target port, into
// a state of 2,500, 10,000 and 40,000 pods, beside a plain walk of every pod
// per service (how selections were made before the pods were indexed).
#include "k8s/k8s_dispatcher.h"
#include "k8s/k8s_service_handler.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int s_watched_pods = 10000;
constexpr int s_table_pods = 50000;

std::string uid_of(int i)
{
	return "5f0c1d2e-0000-4000-8000-" + std::to_string(100000000000 + i);
}

std::vector<std::string> pod_lines()
{
	std::vector<std::string> lines;
	lines.reserve(s_watched_pods);
	for(int i = 0; i < s_watched_pods; ++i)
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

void events_per_second(benchmark::State &state)
{
	state.counters["events_per_s"] = benchmark::Counter(
	    static_cast<double>(s_watched_pods) * static_cast<double>(state.iterations()),
	    benchmark::Counter::kIsRate);
}

void bm_parse_pod_lines(benchmark::State &state)
{
	quiet();
	const std::vector<std::string> lines = pod_lines();
	for(auto _ : state)
	{
		for(const std::string &line : lines)
		{
			Json::Value root;
			benchmark::DoNotOptimize(Json::Reader().parse(line, root, false));
			benchmark::DoNotOptimize(root);
		}
	}
	events_per_second(state);
}
BENCHMARK(bm_parse_pod_lines)
    ->Name("k8s/anchor_jsoncpp_parse_10k_pod_lines")
    ->Unit(benchmark::kMillisecond);

// Every line adds a pod: the table grows to 10,000 during each pass.
void bm_dispatch_pod_lines(benchmark::State &state)
{
	quiet();
	const std::vector<std::string> lines = pod_lines();
	for(auto _ : state)
	{
		state.PauseTiming();
		auto k8s = std::make_unique<k8s_state_t>(false, 2);
		k8s_dispatcher dispatcher(k8s_component::K8S_POD, *k8s, nullptr);
		state.ResumeTiming();
		for(const std::string &line : lines)
		{
			dispatcher.extract_data(line, false);
		}
		state.PauseTiming();
		if(k8s->m_pods.size() != static_cast<size_t>(s_watched_pods))
		{
			state.SkipWithError("pods missing");
		}
		k8s.reset();
		state.ResumeTiming();
	}
	events_per_second(state);
}
BENCHMARK(bm_dispatch_pod_lines)
    ->Name("k8s/dispatcher_10k_distinct_pod_lines")
    ->Unit(benchmark::kMillisecond);

k8s_state_t &filled_state()
{
	static k8s_state_t s_state(false, 2);
	if(s_state.m_pods.empty())
	{
		for(int i = 0; i < s_table_pods; ++i)
		{
			s_state.add_component(s_state.m_pods, "web-" + std::to_string(i), uid_of(i),
			                      "shop");
		}
	}
	return s_state;
}

std::vector<std::string> looked_up_uids()
{
	std::vector<std::string> uids;
	for(int i = 0; i < s_table_pods; i += 97)
	{
		uids.push_back(uid_of(i));
	}
	return uids;
}

void bm_find_component(benchmark::State &state)
{
	k8s_state_t &k8s = filled_state();
	const std::vector<std::string> uids = looked_up_uids();
	size_t i = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(k8s.find_component(k8s.m_pods, uids[i]));
		i = (i + 1) % uids.size();
	}
}
BENCHMARK(bm_find_component)->Name("k8s/find_component_50k_pods");

void bm_unordered_map_find(benchmark::State &state)
{
	std::unordered_map<std::string, size_t> positions;
	for(int i = 0; i < s_table_pods; ++i)
	{
		positions.emplace(uid_of(i), static_cast<size_t>(i));
	}
	const std::vector<std::string> uids = looked_up_uids();
	size_t i = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(positions.find(uids[i]));
		i = (i + 1) % uids.size();
	}
}
BENCHMARK(bm_unordered_map_find)->Name("k8s/anchor_unordered_map_find_50k");

// A pod from the middle leaves and comes back at the end, keeping the size.
void bm_remove_and_add(benchmark::State &state)
{
	const int pods = static_cast<int>(state.range(0));
	k8s_state_t k8s(false, 2);
	for(int i = 0; i < pods; ++i)
	{
		k8s.add_component(k8s.m_pods, "web-" + std::to_string(i), uid_of(i), "shop");
	}
	for(auto _ : state)
	{
		const std::string uid = k8s.m_pods[static_cast<size_t>(pods / 2)].m_uid;
		k8s.remove_component(k8s.m_pods, uid);
		benchmark::DoNotOptimize(&k8s.add_component(k8s.m_pods, "web", uid, "shop"));
	}
}
BENCHMARK(bm_remove_and_add)->Name("k8s/remove_and_add_pod")->Arg(10000)->Arg(40000);

constexpr int s_pods_per_service = 10;

// Pods as a deployment's replicas: ten to a service, with the service's app
// label, the template hash and a container declaring the named port.
void add_selected_pods(k8s_state_t &k8s, int pods)
{
	for(int i = 0; i < pods; ++i)
	{
		k8s_pod_t &pod =
		    k8s.add_component(k8s.m_pods, "web-" + std::to_string(i), uid_of(i), "shop");
		pod.m_labels = {{"app", "svc-" + std::to_string(i / s_pods_per_service)},
		                {"pod-template-hash", "6d4cf56db6"},
		                {"tier", "front"}};
		pod.m_containers.emplace_back("web",
		                              k8s_container::port_list{{"http", 8080, "TCP"}});
		k8s.m_pods.labels_changed(pod);
	}
}

// The service list as the list program shapes it.
Json::Value service_list(int services)
{
	Json::Value shaped(Json::objectValue);
	shaped["type"] = "ADDED";
	shaped["kind"] = "Service";
	Json::Value &items = shaped["items"];
	for(int i = 0; i < services; ++i)
	{
		Json::Value item(Json::objectValue);
		item["namespace"] = "shop";
		item["name"] = "svc-" + std::to_string(i);
		item["uid"] = "5e1d0000-0000-4000-8000-" + std::to_string(100000000000 + i);
		item["clusterIP"] =
		    "10.96." + std::to_string(i / 250) + "." + std::to_string(i % 250);
		item["selector"]["app"] = "svc-" + std::to_string(i);
		item["labels"]["app"] = "svc-" + std::to_string(i);
		Json::Value port(Json::objectValue);
		port["name"] = "http";
		port["protocol"] = "TCP";
		port["port"] = 80;
		port["targetPort"] = "http";
		item["ports"].append(port);
		items.append(item);
	}
	return shaped;
}

void per_service(benchmark::State &state, int services)
{
	state.counters["us_per_service"] = benchmark::Counter(
	    static_cast<double>(services) * static_cast<double>(state.iterations()),
	    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The service handler applying the list: every named port resolved against
// the pods its selector selects.
void bm_service_sync(benchmark::State &state)
{
	quiet();
	const int pods = static_cast<int>(state.range(0));
	const int services = pods / s_pods_per_service;
	const Json::Value list = service_list(services);
	for(auto _ : state)
	{
		state.PauseTiming();
		auto k8s = std::make_unique<k8s_state_t>(false, 2);
		add_selected_pods(*k8s, pods);
		k8s_service_handler handler(*k8s, nullptr, nullptr, "", "1.1", nullptr, nullptr,
		                            false, false);
		Json::Value document = list;
		state.ResumeTiming();
		handler.handle_json(std::move(document));
		state.PauseTiming();
		if(k8s->m_services.size() != static_cast<size_t>(services) ||
		   k8s->m_services.back().m_ports.empty() ||
		   k8s->m_services.back().m_ports[0].m_target_port != 8080)
		{
			state.SkipWithError("services not resolved");
		}
		k8s.reset();
		state.ResumeTiming();
	}
	per_service(state, services);
}
BENCHMARK(bm_service_sync)
    ->Name("k8s/service_sync")
    ->Arg(2500)
    ->Arg(10000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);

// The anchor: each service's selection as a walk of every pod of the state.
void bm_service_walks(benchmark::State &state)
{
	const int pods = static_cast<int>(state.range(0));
	const int services = pods / s_pods_per_service;
	k8s_state_t k8s(false, 2);
	add_selected_pods(k8s, pods);
	std::vector<k8s_service_t> selectors;
	for(int i = 0; i < services; ++i)
	{
		selectors.emplace_back("svc", "s" + std::to_string(i), "shop");
		selectors.back().m_selectors = {{"app", "svc-" + std::to_string(i)}};
	}
	for(auto _ : state)
	{
		for(const k8s_service_t &service : selectors)
		{
			size_t selected = 0;
			for(const k8s_pod_t &pod : k8s.m_pods)
			{
				selected += service.selectors_in_labels(pod.m_labels) &&
				            pod.m_namespace == service.m_namespace;
			}
			benchmark::DoNotOptimize(selected);
		}
	}
	per_service(state, services);
}
BENCHMARK(bm_service_walks)
    ->Name("k8s/anchor_service_selections_by_walk")
    ->Arg(2500)
    ->Arg(10000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
