// A pod list of 2,500, 10,000 and 40,000 pods from the stand-in API server
// (plain, loopback) into the client's state, beside JsonCpp parsing the same
// document (the anchor) and the two steps of the client run alone on it:
// libjq shaping it with the pod handler's list filter into a JsonCpp value,
// and the pod handler applying the shaped items to an empty state; and the
// jq step's fixed cost, a one-pod list through a new query. The client is
// built as the agent builds it, keeping capture texts.
//
// memory/: the client's peak memory above what it held before the list,
// against the document's size, for pod lists and for lists of nodes that
// carry long image lists (as real nodes do) at 1x, 4x and 16x; also the
// longest single watch() call. Each run is a child process of its own, so
// that its peak is the list's alone; the stand-in server stays in the parent.
// list_instructions.sh counts the instructions of the list and the anchor
// under callgrind.
//
// shape/: real pods (about 6 KB each, managed fields and all) shaped by the
// pod handler's programs, before (libjq running the program texts, a watch
// event through the whole chain of programs as the socket handler runs it)
// and after (one strict read and the programs' native forms): a list page of
// 125, 500 and 2,000 pods cut into runs of items as the handler cuts it, and
// runs of 100, 400 and 1,600 watch events; JsonCpp reading the page whole is
// the anchor.
// list_instructions.sh counts their instructions under callgrind too.
#include "fake_k8s_api.h"
#include "fresh_process_memory.h"
#include "http/json_list_cursor.h"
#include "http/json_native_filter.h"
#include "http/json_query.h"
#include "http/json_strict_reader.h"
#include "http/socket_handler_core.h"
#include "k8s/api/k8s.h"
#include "k8s/api/k8s_filter_forms.h"
#include "k8s/api/k8s_handler.h"
#include "k8s/k8s_pod_handler.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"
#include "real_k8s_objects.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// A Node as real nodes are listed: about 20 KB, most of it the images it holds.
std::string node_item(int i)
{
	const std::string n = std::to_string(i);
	std::string images;
	for(int k = 0; k < 60; ++k)
	{
		const std::string image = "registry.example.com/team-" + std::to_string(k) +
		                          "/service-" + std::to_string(k * 7 + i % 13);
		images += std::string(k == 0 ? "" : ",") + R"({"names":[")" + image +
		          "@sha256:" + std::string(64, 'b' + k % 5) + R"(",")" + image + R"(:v1.)" +
		          std::to_string(k) + R"("],"sizeBytes":)" + std::to_string(100000000 + k) +
		          "}";
	}
	return R"({"metadata":{"name":"node-)" + n + R"(","uid":"7a1b2c3d-0000-4000-8000-)" +
	       std::to_string(100000000000 + i) +
	       R"(","creationTimestamp":"2026-01-01T00:00:00Z","labels":{"kubernetes.io/hostname":"node-)" +
	       n +
	       R"(","topology.kubernetes.io/zone":"zone-a"}},"status":{"addresses":[)"
	       R"({"type":"InternalIP","address":"10.1.)" +
	       std::to_string(i / 250) + "." + std::to_string(i % 250) +
	       R"("},{"type":"Hostname","address":"node-)" + n + R"("}],"images":[)" + images +
	       "]}}";
}

const std::string &node_list(int nodes)
{
	static std::map<int, std::string> s_lists;
	std::string &list = s_lists[nodes];
	if(!list.empty())
	{
		return list;
	}
	std::string items;
	for(int i = 0; i < nodes; ++i)
	{
		items += (i == 0 ? "" : ",") + node_item(i);
	}
	list =
	    R"({"kind":"NodeList","apiVersion":"v1","metadata":{"resourceVersion":"42"},"items":[)" +
	    items + "]}\n";
	return list;
}

void quiet()
{
	g_logger.set_severity(trovi_logger::SEV_FATAL);
}

// Watches until the kind holds count records; the longest single call, in ms.
[[gnu::noinline]] double list_into_state_pass(const std::string &url, k8s_component::type kind,
                                              const std::string &name, size_t count)
{
	k8s::m_components = {{kind, name}};
	k8s client(url, true);
	double longest = 0;
	while(client.count(kind) != count)
	{
		const auto start = std::chrono::steady_clock::now();
		client.watch();
		longest = std::max(longest, std::chrono::duration<double, std::milli>(
		                                std::chrono::steady_clock::now() - start)
		                                .count());
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	k8s::m_components.clear();
	return longest;
}

[[gnu::noinline]] void jsoncpp_parse_pass(const std::string &document)
{
	Json::Value root;
	Json::Reader().parse(document, root, false);
	benchmark::DoNotOptimize(root);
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
	double longest = 0;
	for(auto _ : state)
	{
		longest =
		    std::max(longest, list_into_state_pass(api.url(), k8s_component::K8S_POD,
		                                           "pods", static_cast<size_t>(pods)));
	}
	state.counters["longest_watch_ms"] = longest;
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
		jsoncpp_parse_pass(document);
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
const std::string &real_pod_list(int pods)
{
	static std::map<int, std::string> s_lists;
	std::string &list = s_lists[pods];
	if(list.empty())
	{
		std::string items;
		for(int i = 0; i < pods; ++i)
		{
			items += (i == 0 ? "" : ",") + tvx_test::real_pod(i);
		}
		list = tvx_test::real_list("Pod", items);
	}
	return list;
}

const std::vector<std::string> &real_pod_events(int events)
{
	static std::map<int, std::vector<std::string>> s_events;
	std::vector<std::string> &lines = s_events[events];
	if(lines.empty())
	{
		for(int i = 0; i < events; ++i)
		{
			const std::string pod = tvx_test::real_pod(i);
			lines.push_back(
			    R"({"type":"MODIFIED","object":{"kind":"Pod","apiVersion":"v1",)" +
			    pod.substr(1) + "}");
		}
	}
	return lines;
}

// The watch chain of the pod handler, in the socket handler's order.
const std::vector<std::string> &watch_chain()
{
	static const std::vector<std::string> s_chain = {
	    k8s_handler::BOOKMARK_FILTER, k8s_handler::WATCH_ERROR_FILTER,
	    k8s_pod_handler::EVENT_FILTER, k8s_handler::ERROR_FILTER};
	return s_chain;
}

// A list page as the handler takes it: cut into runs of items, each run
// shaped as a document of its own; the items shaped.
constexpr size_t s_run_bytes = 16384;

template <typename S> size_t shape_runs(const std::string &page, S shape)
{
	std::string text = page;
	std::unique_ptr<json_list_cursor> cursor = json_list_cursor::cut(text, "items");
	std::string run;
	Json::Value shaped;
	size_t items = 0;
	while(cursor && cursor->next(run, s_run_bytes))
	{
		if(shape(run, shaped))
		{
			items += shaped["items"].size();
		}
	}
	return items;
}

[[gnu::noinline]] size_t jq_list_pass(json_query &jq, const std::string &page)
{
	return shape_runs(
	    page, [&](const std::string &run, Json::Value &shaped)
	    { return jq.process(run, k8s_pod_handler::STATE_FILTER) && jq.result_into(shaped); });
}

// The list intake's own call: the form shapes each run, read as far as it wants.
[[gnu::noinline]] size_t native_list_pass(json_query &jq, const std::string &page)
{
	return shape_runs(page,
	                  [&](const std::string &run, Json::Value &shaped)
	                  {
		                  return socket_handler_core::try_parse(
		                      jq, run, k8s_pod_handler::STATE_FILTER, "bench", "", shaped);
	                  });
}

// One query per program, kept compiled, as the socket handler keeps them.
[[gnu::noinline]] bool jq_chain_pass(std::vector<json_query> &queries, const std::string &line,
                                     Json::Value &shaped)
{
	for(size_t i = 0; i < watch_chain().size(); ++i)
	{
		if(queries[i].process(line, watch_chain()[i]) && queries[i].result_into(shaped))
		{
			return true;
		}
	}
	return false;
}

// The chain as the socket handler runs it: one read as far as the chain's
// forms want, each form in turn.
struct native_chain
{
	std::vector<const json_native_filter *> forms;
	std::vector<bool> body_read;
	json_wanted reads;
};

[[gnu::noinline]] bool native_chain_pass(const native_chain &chain, const std::string &line,
                                         Json::Value &shaped)
{
	Json::Value read;
	if(!json_strict_reader::read(line, read, &chain.reads))
	{
		return false;
	}
	for(size_t i = 0; i < chain.forms.size(); ++i)
	{
		if(chain.forms[i]->apply(read, shaped, chain.body_read[i]) ==
		   json_native_filter::outcome::shaped)
		{
			return true;
		}
	}
	return false;
}

void per_item(benchmark::State &state, int items, const char *name)
{
	state.counters[name] =
	    benchmark::Counter(static_cast<double>(items) * static_cast<double>(state.iterations()),
	                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void shaped_sizes(benchmark::internal::Benchmark *b, int base)
{
	b->Arg(base)->Arg(4 * base)->Arg(16 * base)->Unit(benchmark::kMillisecond);
}

void bm_shape_list_jq(benchmark::State &state)
{
	const int pods = static_cast<int>(state.range(0));
	const std::string &page = real_pod_list(pods);
	json_query jq;
	// Compiled once per thread and program, as the socket handler's queries are.
	jq.process(real_pod_list(1), k8s_pod_handler::STATE_FILTER);
	for(auto _ : state)
	{
		if(jq_list_pass(jq, page) != static_cast<size_t>(pods))
		{
			state.SkipWithError("not shaped");
		}
	}
	per_item(state, pods, "us_per_pod");
	state.counters["pod_bytes"] = static_cast<double>(page.size()) / pods;
}
BENCHMARK(bm_shape_list_jq)
    ->Name("shape/pod_list_jq_before")
    ->Apply([](benchmark::internal::Benchmark *b) { shaped_sizes(b, 125); });

void bm_shape_list_native(benchmark::State &state)
{
	const int pods = static_cast<int>(state.range(0));
	const std::string &page = real_pod_list(pods);
	k8s_filter_forms::file_all();
	json_query jq;
	for(auto _ : state)
	{
		if(native_list_pass(jq, page) != static_cast<size_t>(pods))
		{
			state.SkipWithError("not shaped");
		}
	}
	per_item(state, pods, "us_per_pod");
}
BENCHMARK(bm_shape_list_native)
    ->Name("shape/pod_list_native_after")
    ->Apply([](benchmark::internal::Benchmark *b) { shaped_sizes(b, 125); });

// The anchor: JsonCpp reading the same list, no shaping.
void bm_shape_list_anchor(benchmark::State &state)
{
	const int pods = static_cast<int>(state.range(0));
	const std::string &document = real_pod_list(pods);
	for(auto _ : state)
	{
		jsoncpp_parse_pass(document);
	}
	per_item(state, pods, "us_per_pod");
}
BENCHMARK(bm_shape_list_anchor)
    ->Name("shape/anchor_jsoncpp_parse_pod_list")
    ->Apply([](benchmark::internal::Benchmark *b) { shaped_sizes(b, 125); });

void bm_shape_events_jq(benchmark::State &state)
{
	const int events = static_cast<int>(state.range(0));
	const std::vector<std::string> &lines = real_pod_events(events);
	std::vector<json_query> queries(watch_chain().size());
	for(size_t i = 0; i < queries.size(); ++i)
	{
		queries[i].process(real_pod_events(1)[0], watch_chain()[i]);
	}
	for(auto _ : state)
	{
		for(const std::string &line : lines)
		{
			Json::Value shaped;
			benchmark::DoNotOptimize(jq_chain_pass(queries, line, shaped));
		}
	}
	per_item(state, events, "us_per_event");
}
BENCHMARK(bm_shape_events_jq)
    ->Name("shape/pod_watch_events_jq_before")
    ->Apply([](benchmark::internal::Benchmark *b) { shaped_sizes(b, 100); });

void bm_shape_events_native(benchmark::State &state)
{
	const int events = static_cast<int>(state.range(0));
	const std::vector<std::string> &lines = real_pod_events(events);
	k8s_filter_forms::file_all();
	native_chain chain;
	for(const std::string &program : watch_chain())
	{
		chain.forms.push_back(json_native_filter::find(program));
	}
	chain.reads = json_native_filter::chain_reads(chain.forms, chain.body_read);
	for(auto _ : state)
	{
		for(const std::string &line : lines)
		{
			Json::Value shaped;
			if(!native_chain_pass(chain, line, shaped))
			{
				state.SkipWithError("not shaped");
			}
		}
	}
	per_item(state, events, "us_per_event");
}
BENCHMARK(bm_shape_events_native)
    ->Name("shape/pod_watch_events_native_after")
    ->Apply([](benchmark::internal::Benchmark *b) { shaped_sizes(b, 100); });

struct peak
{
	double added_bytes = 0;
	double longest_ms = 0;
};

// In a fresh process of this program (see main): the list into a new client, and what
// its peak added to what the process held before.
int peak_child(const std::string &url, const std::string &name, size_t count)
{
	quiet();
	const k8s_component::type kind =
	    name == "nodes" ? k8s_component::K8S_NODE : k8s_component::K8S_POD;
	peak p;
	const long before = tvx_bench::resident_kb() * 1024;
	p.longest_ms = list_into_state_pass(url, kind, name, count);
	p.added_bytes = static_cast<double>(tvx_bench::peak_kb() * 1024 - before);
	return write(STDOUT_FILENO, &p, sizeof(p)) == sizeof(p) ? 0 : 1;
}

// A fork would start from its parent's heap and peak: the child is this program anew.
peak child_peak(const std::string &url, const std::string &name, size_t count)
{
	peak p;
	return tvx_bench::read_from_fresh_process(
	           {"--peak-child", url, name, std::to_string(count)}, &p)
	           ? p
	           : peak{};
}

void peak_memory(benchmark::State &state, const std::string &name, const std::string &path,
                 const std::string &document, size_t count)
{
	quiet();
	tvx_test::fake_k8s_api api;
	api.answer(path, {tvx_test::http_sized_response(document)});
	peak worst;
	for(auto _ : state)
	{
		const peak p = child_peak(api.url(), name, count);
		worst.added_bytes = std::max(worst.added_bytes, p.added_bytes);
		worst.longest_ms = std::max(worst.longest_ms, p.longest_ms);
	}
	if(worst.added_bytes <= 0)
	{
		state.SkipWithError("the child gave no figure");
		return;
	}
	const auto size = static_cast<double>(document.size());
	state.counters["document_MB"] = size / 1e6;
	state.counters["peak_added_MB"] = worst.added_bytes / 1e6;
	state.counters["peak_per_document"] = worst.added_bytes / size;
	state.counters["longest_watch_ms"] = worst.longest_ms;
}

void bm_memory_pods(benchmark::State &state)
{
	const int pods = static_cast<int>(state.range(0));
	peak_memory(state, "pods", "/api/v1/pods", pod_list(pods), static_cast<size_t>(pods));
}
BENCHMARK(bm_memory_pods)->Name("memory/pod_list")->Apply(sizes)->Iterations(1);

// 250 nodes of about 20 KB are 1x; 4,000 of them (80 MB) the size of the list seen
// costing 17 times its text.
void bm_memory_nodes(benchmark::State &state)
{
	const int nodes = static_cast<int>(state.range(0));
	peak_memory(state, "nodes", "/api/v1/nodes", node_list(nodes), static_cast<size_t>(nodes));
}
BENCHMARK(bm_memory_nodes)
    ->Name("memory/node_list")
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
} // namespace

int main(int argc, char **argv)
{
	if(argc == 5 && std::string(argv[1]) == "--peak-child")
	{
		return peak_child(argv[2], argv[3], std::stoul(argv[4]));
	}
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
