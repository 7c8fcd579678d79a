// A 5 MB master state document streamed in chunks from the stand-in server
// (plain, loopback) through a Mesos connection's 1,024-byte reads into one
// document, beside JsonCpp parsing the same document alone; and one GET of a
// small document through the blocking client beside a bare curl_easy_perform
// of the same URL.
//
// memory/: a Marathon apps answer of 2,000, 8,000 and 32,000 apps (about 5,
// 20 and 81 MB), and a groups answer of as many apps in four child groups,
// streamed twice through a Marathon connection into a Mesos state kept
// uncaptured, as the analyzer keeps it (the second answer replacing what the
// first put there),
// its peak memory above what the process held before against the answer's
// size and against what it may add at most (three times the answer and 200 MB,
// bound_MB), the longest pass of a collector serving the connection, and the
// reading of the document into the state as the client's steps read it (a
// slice each): its longest step and its whole time; beside it the anchor,
// JsonCpp parsing the same text. Each run is a child process of its own, so that its
// peak is the answer's alone; the stand-in server stays in the parent.
//
// memory/marathon_one_group: a groups answer of one group holding 125,000,
// 500,000 and 2,000,000 small apps (5, 22 and 87 MB), and the same into a
// captured state (memory/marathon_one_group_captured), whose capture entry is
// queued too (at these sizes past what an event carries, so only its size), and
// the second of two such answers into an uncaptured and a captured state as the
// agent polls again (memory/marathon_one_group_second_answer,
// memory/marathon_one_group_captured_second_answer: the state the first built
// held while the second is received, read and put in its place, its peak
// counted from before the first); memory/marathon_chained_groups:
// the apps of memory/marathon_apps in the deepest of a chain of 100 groups, each
// level an item read by a reader of its own; memory/marathon_deep_groups: groups
// nested 6,250, 25,000 and 100,000 deep (0.2, 0.8 and 3.3 MB), which the reader
// refuses. Each beside JsonCpp parsing the same text.
//
// memory/master_state: the master's state document of a large cluster at 1x,
// 4x and 16x (1x: 2,500 tasks in 10 frameworks on 250 agents, 2.7 MB),
// fetched by a client at its start and then streamed to it, as its poll steps
// read and ingest it: the longest step, the steps taken and the peak memory
// against the document's size; beside it JsonCpp parsing the same text.
//
// The chunk markers of a chunked answer of 5, 20 and 80 MB taken out, beside
// one copy of the same text.
#include "fake_k8s_api.h"
#include "fresh_process_memory.h"
#include "http/trovi_curl.h"
#include "logger/trovi_logger.h"
#include "mesos/marathon_apply.h"
#include "mesos/marathon_http.h"
#include "mesos/mesos.h"
#include "mesos/mesos_collector.h"
#include "mesos/mesos_http.h"
#include "mesos/mesos_state.h"
#include "platform/trovi_platform.h"
#include "recording_mesos_owner.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/reader.h>
#include <json/value.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>

namespace
{
std::string state_document()
{
	std::string frameworks;
	for(int f = 0; frameworks.size() < 5 * 1024 * 1024; f++)
	{
		std::string tasks;
		for(int t = 0; t < 100; t++)
		{
			const std::string id = std::to_string(f) + "-" + std::to_string(t);
			tasks +=
			    std::string(t == 0 ? "" : ",") + "{\"id\":\"task-" + id +
			    "\",\"name\":\"web\",\"state\":\"TASK_RUNNING\",\"slave_id\":\"s-1\","
			    "\"labels\":[{\"key\":\"app\",\"value\":\"web-" +
			    id + "\"}]}";
		}
		frameworks += std::string(f == 0 ? "" : ",") + "{\"id\":\"fw-" + std::to_string(f) +
		              "\",\"name\":\"x\",\"active\":true,\"tasks\":[" + tasks + "]}";
	}
	return "{\"frameworks\":[" + frameworks + "],\"slaves\":[]}";
}

std::string chunked(const std::string &body)
{
	std::string text = tvx_test::http_chunked_head();
	for(size_t at = 0; at < body.size(); at += 16384)
	{
		text += tvx_test::http_chunk(body.substr(at, 16384));
	}
	return text + "0\r\n\r\n";
}

const std::string &document()
{
	static const std::string s_doc = state_document();
	return s_doc;
}

void bm_stream_state(benchmark::State &state)
{
	g_logger.set_severity(trovi_logger::SEV_INFO);
	tvx_test::fake_k8s_api api;
	api.answer("/v2/groups", {chunked(document())});
	recording_owner owner;
	mesos_http conn(owner, uri(api.url() + "/v2/groups"), false, false, 5000, "");
	conn.set_parse_callback(&mesos_http_owner::set_marathon_groups_json);
	const int fd = conn.get_socket(5000);
	for(auto _ : state)
	{
		owner.m_deliveries.clear();
		conn.send_request();
		while(owner.m_deliveries.empty())
		{
			pollfd pfd{fd, POLLIN, 0};
			if((conn.has_pending() || poll(&pfd, 1, 1000) > 0) && !conn.on_data())
			{
				state.SkipWithError("connection dropped");
				return;
			}
		}
		if(!owner.m_deliveries[0].json)
		{
			state.SkipWithError("no document");
			return;
		}
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}
BENCHMARK(bm_stream_state)->Unit(benchmark::kMillisecond);

void bm_jsoncpp_parse_state(benchmark::State &state)
{
	const std::string &doc = document();
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	for(auto _ : state)
	{
		Json::Value root;
		std::string errors;
		benchmark::DoNotOptimize(
		    reader->parse(doc.data(), doc.data() + doc.size(), &root, &errors));
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(bm_jsoncpp_parse_state)->Unit(benchmark::kMillisecond);

size_t discard(void *, size_t size, size_t count, void *)
{
	return size * count;
}

void bm_trovi_curl_get(benchmark::State &state)
{
	g_logger.set_severity(trovi_logger::SEV_INFO);
	tvx_test::fake_k8s_api api;
	api.answer("/doc", {tvx_test::http_sized_response("{\"ok\":true}")});
	trovi_curl client(uri(api.url() + "/doc"), 5000);
	for(auto _ : state)
	{
		std::ostringstream out;
		if(!client.get_data(out))
		{
			state.SkipWithError("request failed");
			return;
		}
	}
}
BENCHMARK(bm_trovi_curl_get)->Unit(benchmark::kMicrosecond);

void bm_bare_curl_get(benchmark::State &state)
{
	tvx_test::fake_k8s_api api;
	api.answer("/doc", {tvx_test::http_sized_response("{\"ok\":true}")});
	const std::string url = api.url() + "/doc";
	CURL *handle = curl_easy_init();
	curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
	curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
	curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
	for(auto _ : state)
	{
		if(curl_easy_perform(handle) != CURLE_OK)
		{
			state.SkipWithError("request failed");
			break;
		}
	}
	curl_easy_cleanup(handle);
}
BENCHMARK(bm_bare_curl_get)->Unit(benchmark::kMicrosecond);

// A chunked answer of 5, 20 and 80 MB, a size line every 16 KiB as a server
// writes them, with its markers taken out; beside it the anchor, one copy of
// the same text.
std::string chunked_answer(int64_t megabytes)
{
	const std::string chunk = "\r\n4000\r\n" + std::string(16384, 'x');
	std::string text = "{\"apps\":\"";
	while(text.size() < static_cast<size_t>(megabytes) << 20)
	{
		text += chunk;
	}
	return text + "\"}";
}

void bm_purge_chunked_markers(benchmark::State &state)
{
	const std::string answer = chunked_answer(state.range(0));
	for(auto _ : state)
	{
		std::string data = answer;
		benchmark::DoNotOptimize(purge_chunked_markers(data));
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer.size()));
}
BENCHMARK(bm_purge_chunked_markers)->Arg(5)->Arg(20)->Arg(80)->Unit(benchmark::kMillisecond);

void bm_anchor_copy_answer(benchmark::State &state)
{
	const std::string answer = chunked_answer(state.range(0));
	for(auto _ : state)
	{
		std::string data = answer;
		benchmark::DoNotOptimize(data.data());
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer.size()));
}
BENCHMARK(bm_anchor_copy_answer)->Arg(5)->Arg(20)->Arg(80)->Unit(benchmark::kMillisecond);

// An app as Marathon defines it, about 1.6 KB, with its embedded tasks (or none).
std::string app_definition(const std::string &group, const std::string &n, const std::string &tasks)
{
	return R"({"id":")" + group + "/web-" + n +
	       R"(","cmd":"python3 -m http.server 8080","args":null,"user":null,)"
	       R"("env":{"LOG_LEVEL":"info","REGION":"eu-west-1","FEATURE_FLAGS":"a,b,c"},)"
	       R"("instances":2,"cpus":0.5,"mem":256,"disk":0,"gpus":0,"executor":"",)"
	       R"("constraints":[["hostname","UNIQUE"]],"uris":[],"fetch":[],"storeUrls":[],)"
	       R"("backoffSeconds":1,"backoffFactor":1.15,"maxLaunchDelaySeconds":3600,)"
	       R"("container":{"type":"DOCKER","volumes":[],"docker":{"image":"registry.example/shop/web:1.4.)" +
	       n +
	       R"(","network":"BRIDGE","portMappings":[{"containerPort":8080,"hostPort":0,)"
	       R"("servicePort":10000,"protocol":"tcp","name":"http","labels":{}}],)"
	       R"("privileged":false,"parameters":[],"forcePullImage":false}},)"
	       R"("healthChecks":[{"gracePeriodSeconds":300,"intervalSeconds":60,)"
	       R"("timeoutSeconds":20,"maxConsecutiveFailures":3,"portIndex":0,"path":"/health",)"
	       R"("protocol":"HTTP","ignoreHttp1xx":false}],"readinessChecks":[],)"
	       R"("dependencies":[],"upgradeStrategy":{"minimumHealthCapacity":1,)"
	       R"("maximumOverCapacity":1},"labels":{"team":"shop","tier":"web","HAPROXY_GROUP":"external"},)"
	       R"("ipAddress":null,"version":"2026-12-01T10:00:00.000Z","residency":null,)"
	       R"("secrets":{},"taskKillGracePeriodSeconds":null,"unreachableStrategy":)"
	       R"({"inactiveAfterSeconds":300,"expungeAfterSeconds":600},"killSelection":"YOUNGEST_FIRST",)"
	       R"("versionInfo":{"lastScalingAt":"2026-12-01T10:00:00.000Z",)"
	       R"("lastConfigChangeAt":"2026-12-01T10:00:00.000Z"},"tasksStaged":0,)"
	       R"("tasksRunning":2,"tasksHealthy":2,"tasksUnhealthy":0,"deployments":[],"tasks":[)" +
	       tasks + "]}";
}

// About 2.7 KB per app, with two running tasks, as Marathon answers /v2/apps?embed=apps.tasks.
std::string apps_document(int apps)
{
	std::string list;
	for(int a = 0; a < apps; a++)
	{
		const std::string n = std::to_string(a);
		std::string tasks;
		for(int t = 0; t < 2; t++)
		{
			const std::string id = "shop_web-" + n +
			                       ".5f0c1d2e-0000-4000-8000-00000000000" +
			                       std::to_string(t);
			tasks +=
			    std::string(t == 0 ? "" : ",") + R"({"id":")" + id +
			    R"(","appId":"/shop/web-)" + n +
			    R"(","host":"10.0.1.17","slaveId":"8e3a1c5d-2b7f-4e91-a0c6-3d5f7b9e1a24-S3",)"
			    R"("ports":[31001,31002],"state":"TASK_RUNNING","version":"2026-12-01T10:00:00.000Z",)"
			    R"("startedAt":"2026-12-01T10:00:05.123Z","stagedAt":"2026-12-01T10:00:01.456Z",)"
			    R"("ipAddresses":[{"ipAddress":"172.17.0.5","protocol":"IPv4"}],)"
			    R"("healthCheckResults":[{"alive":true,"consecutiveFailures":0,)"
			    R"("firstSuccess":"2026-12-01T10:00:20.000Z","taskId":")" +
			    id + R"("}]})";
		}
		list += std::string(a == 0 ? "" : ",") + app_definition("/shop", n, tasks);
	}
	return R"({"apps":[)" + list + "]}";
}

// A groups answer of four large child groups, each a quarter of the apps, as
// Marathon answers /v2/groups.
std::string groups_document(int apps)
{
	std::string children;
	for(int g = 0; g < 4; g++)
	{
		const std::string group = "/shop" + std::to_string(g);
		std::string list;
		for(int a = g * apps / 4; a < (g + 1) * apps / 4; a++)
		{
			list += std::string(list.empty() ? "" : ",") +
			        app_definition(group, std::to_string(a), "");
		}
		children +=
		    std::string(g == 0 ? "" : ",") + R"({"id":")" + group + R"(","apps":[)" + list +
		    R"(],"groups":[],"dependencies":[],"version":"2026-12-01T10:00:00.000Z"})";
	}
	return R"({"id":"/","apps":[],"groups":[)" + children +
	       R"(],"dependencies":[],"version":"2026-12-01T10:00:00.000Z"})";
}

// One group holding every app, each as small as Marathon lists one (about 44
// bytes): 2,000,000 of them are 87 MB.
std::string one_group_document(int apps)
{
	std::string list;
	list.reserve(static_cast<size_t>(apps) * 48);
	for(int a = 0; a < apps; a++)
	{
		list += std::string(a == 0 ? "" : ",") + R"({"id":"/big/app-)" + std::to_string(a) +
		        R"(","instances":1})";
	}
	return R"({"id":"/","apps":[],"groups":[{"id":"/big","apps":[)" + list + "]}]}";
}

// Groups nested levels deep, each the only child of the one above: refused.
std::string deep_groups_document(int levels)
{
	std::string text;
	text.reserve(static_cast<size_t>(levels) * 40);
	for(int l = 0; l < levels; l++)
	{
		text += R"({"id":"/g","apps":[],"groups":[)";
	}
	text += "{}";
	for(int l = 0; l < levels; l++)
	{
		text += "]}";
	}
	return text;
}

// A chain of 100 groups, each the only child of the one above, the apps in the
// deepest: every level an item too large for one step.
std::string chained_groups_document(int apps)
{
	std::string list;
	for(int a = 0; a < apps; a++)
	{
		list += std::string(a == 0 ? "" : ",") +
		        app_definition("/chain", std::to_string(a), "");
	}
	std::string open;
	std::string close;
	for(int l = 0; l < 100; l++)
	{
		open += R"({"id":"/l)" + std::to_string(l) + R"(","apps":[],"groups":[)";
		close += "]}";
	}
	return open + R"({"id":"/chain","apps":[)" + list + "]}" + close;
}

// A task as a master lists it in its state, about 1 KB.
std::string master_task(const std::string &framework, const std::string &id,
                        const std::string &agent)
{
	return R"({"id":"shop_web-)" + id +
	       R"(.5f0c1d2e-0000-4000-8000-000000000001","name":"web-)" + id +
	       R"(","framework_id":")" + framework + R"(","executor_id":"","slave_id":")" + agent +
	       R"(","state":"TASK_RUNNING","resources":{"disk":0.0,"mem":256.0,"gpus":0.0,)"
	       R"("cpus":0.5,"ports":"[31001-31002]"},"role":"*","statuses":[{"state":)"
	       R"("TASK_RUNNING","timestamp":1764583205.12,"container_status":)"
	       R"({"container_id":{"value":"7d2c9a4e-1b3f-4c8d-9e6a-2f5b8c1d3e7)" +
	       id +
	       R"("},"network_infos":[{"ip_addresses":[{"protocol":"IPv4","ip_address":)"
	       R"("172.17.0.5"}]}]},"healthy":true}],"labels":[{"key":"team","value":"shop"},)"
	       R"({"key":"tier","value":"web"},{"key":"HAPROXY_GROUP","value":"external"}],)"
	       R"("discovery":{"visibility":"FRAMEWORK","name":"web-)" +
	       id +
	       R"(","ports":{"ports":[{"number":10000,"name":"http","protocol":"tcp"}]}},)"
	       R"("container":{"type":"DOCKER","docker":{"image":"registry.example/shop/web:1.4",)"
	       R"("network":"BRIDGE","port_mappings":[{"host_port":31001,"container_port":8080,)"
	       R"("protocol":"tcp"}],"privileged":false,"force_pull_image":false}}})";
}

// An agent as a master lists it, about 1 KB.
std::string master_agent(const std::string &id, int n)
{
	return R"({"id":")" + id + R"(","hostname":"agent-)" + std::to_string(n) +
	       R"(.dc1.example","port":5051,"pid":"slave(1)@10.0.)" + std::to_string(n / 250) +
	       "." + std::to_string(n % 250) +
	       R"(:5051","registered_time":1764583000.5,"resources":{"disk":400000.0,)"
	       R"("mem":64000.0,"gpus":0.0,"cpus":16.0,"ports":"[31000-32000]"},)"
	       R"("used_resources":{"disk":0.0,"mem":2560.0,"gpus":0.0,"cpus":5.0,)"
	       R"("ports":"[31001-31020]"},"offered_resources":{"disk":0.0,"mem":0.0,"gpus":0.0,)"
	       R"("cpus":0.0},"reserved_resources":{},"unreserved_resources":{"disk":400000.0,)"
	       R"("mem":64000.0,"gpus":0.0,"cpus":16.0,"ports":"[31000-32000]"},"attributes":)"
	       R"({"rack":"r-)" +
	       std::to_string(n % 40) +
	       R"(","zone":"eu-west-1a"},"active":true,"version":"1.11.0","capabilities":)"
	       R"(["MULTI_ROLE","HIERARCHICAL_ROLE","RESERVATION_REFINEMENT","RESOURCE_PROVIDER"]})";
}

// The master's state document of a cluster scale times 2,500 tasks in 10
// frameworks of 250 tasks each, on 250 agents.
std::string master_state_document(int scale)
{
	const int agents = 250 * scale;
	std::string frameworks;
	for(int f = 0; f < 10 * scale; f++)
	{
		const std::string framework =
		    "8e3a1c5d-2b7f-4e91-a0c6-3d5f7b9e1a24-" + std::to_string(f);
		std::string tasks;
		for(int t = 0; t < 250; t++)
		{
			const int n = f * 250 + t;
			tasks += std::string(t == 0 ? "" : ",") +
			         master_task(framework, std::to_string(n),
			                     "agent-S" + std::to_string(n % agents));
		}
		frameworks += std::string(f == 0 ? "" : ",") + R"({"id":")" + framework +
		              R"(","name":"shop-)" + std::to_string(f) +
		              R"(","pid":"scheduler@10.0.0.9:4040","hostname":"10.0.0.9",)"
		              R"("webui_url":"","active":true,"role":"*","user":"root",)"
		              R"("registered_time":1764583000.1,"tasks":[)" +
		              tasks + R"(],"completed_tasks":[],"offers":[],"executors":[]})";
	}
	std::string slaves;
	for(int a = 0; a < agents; a++)
	{
		slaves +=
		    std::string(a == 0 ? "" : ",") + master_agent("agent-S" + std::to_string(a), a);
	}
	return R"({"version":"1.11.0","git_sha":"0","build_date":"2026-12-01",)"
	       R"("start_time":1764583000.0,"elected_time":1764583000.2,"id":"master-1",)"
	       R"("pid":"master@10.0.0.1:5050","hostname":"master-1.dc1.example",)"
	       R"("activated_slaves":)" +
	       std::to_string(agents) + R"(,"frameworks":[)" + frameworks +
	       R"(],"completed_frameworks":[],"unregistered_frameworks":[],"slaves":[)" + slaves +
	       "]}";
}

// apps: the apps of a Marathon answer, or the scale of a master's state.
std::string answer_document(const std::string &kind, int apps)
{
	if(kind == "state")
	{
		return master_state_document(apps);
	}
	if(kind == "one_group")
	{
		return one_group_document(apps);
	}
	if(kind == "deep_groups")
	{
		return deep_groups_document(apps);
	}
	if(kind == "chained_groups")
	{
		return chained_groups_document(apps);
	}
	return kind == "groups" ? groups_document(apps) : apps_document(apps);
}

struct peak
{
	// Into an empty state, and over both answers.
	double added_bytes = 0;
	double replacing_added_bytes = 0;
	double longest_ms = 0;
	double longest_read_ms = 0;
	double longest_apply_ms = 0;
	double apply_ms = 0;
	int apply_steps = 0;
	// The client's blocking fetch at its start, in ms.
	double start_ms = 0;
};

double since_ms(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
	    .count();
}

// The answer through a new connection, served by a collector's passes as the
// client's steps serve it, into a new state: the longest pass, and the
// longest step and the whole time of reading the document into the state,
// in ms.
// One answer through the connection, served by a collector's passes as the
// client's steps serve it, and read into the state as they read it.
bool one_answer(marathon_http &conn, mesos_collector &collector, recording_owner &owner,
                mesos_state_t &state, const std::string &kind, peak &p)
{
	const int fd = conn.get_socket();
	owner.m_deliveries.clear();
	conn.send_request();
	while(owner.m_deliveries.empty())
	{
		pollfd pfd{fd, POLLIN, 0};
		if(!conn.has_pending() && poll(&pfd, 1, 1000) <= 0)
		{
			continue;
		}
		const auto start = std::chrono::steady_clock::now();
		collector.get_data();
		p.longest_read_ms = std::max(p.longest_read_ms, since_ms(start));
		if(!collector.is_active())
		{
			return false;
		}
	}
	if(!owner.m_deliveries[0].json)
	{
		// What is nested too deep is refused, as it should be.
		return kind == "deep_groups";
	}
	const auto start = std::chrono::steady_clock::now();
	{
		marathon_apply apply(state);
		if(kind != "apps")
		{
			// No framework of that id: the bench's state has no tasks to join.
			apply.add_groups(std::move(owner.m_deliveries[0].json), "");
		}
		else
		{
			apply.add_apps(std::move(owner.m_deliveries[0].json), "fw-1");
		}
		owner.m_deliveries.clear();
		int steps = 0;
		for(bool done = false; !done; steps++)
		{
			const auto step = std::chrono::steady_clock::now();
			done = apply.advance(libtrovi::get_platform()->monotonic_ns() +
			                     static_cast<uint64_t>(mesos_http::SLICE_MS) * 1000000);
			p.longest_apply_ms = std::max(p.longest_apply_ms, since_ms(step));
		}
		p.apply_steps = std::max(p.apply_steps, steps);
	}
	p.apply_ms = std::max(p.apply_ms, since_ms(start));
	return true;
}

// The answer twice through a new connection into a new state, captured or
// not, the second replacing what the first put there: the longest collector
// pass, and the longest step and the whole time of reading an answer into the
// state, in ms.
[[gnu::noinline]] bool answer_into_state(const std::string &url, const std::string &kind,
                                         bool captured, peak &p, long before)
{
	recording_owner owner;
	auto conn =
	    std::make_shared<marathon_http>(owner, uri(url + "/v2/" + kind), false, 60000, "");
	conn->set_parse_callback(&mesos_http_owner::set_marathon_apps_json);
	mesos_collector collector(false, 60000);
	collector.add(conn);
	mesos_state_t state(captured, false);
	for(int round = 0; round < 2; round++)
	{
		if(!one_answer(*conn, collector, owner, state, kind, p))
		{
			return false;
		}
		const double added = static_cast<double>(tvx_bench::peak_kb() * 1024 - before);
		(round == 0 ? p.added_bytes : p.replacing_added_bytes) = added;
	}
	p.longest_ms = std::max(p.longest_read_ms, p.longest_apply_ms);
	return true;
}

// A client of the master at url, built (its blocking fetch ingests the state
// once), then its poll steps until a streamed answer is ingested: the longest
// step and the steps taken.
[[gnu::noinline]] bool master_into_state(const std::string &url, peak &p)
{
	const mesos::credentials_t none;
	auto start = std::chrono::steady_clock::now();
	mesos client(url, {}, false, false, none, none, 60000, false, false);
	p.start_ms = since_ms(start);
	client.send_data_request(false);
	start = std::chrono::steady_clock::now();
	for(bool consumed = false; !consumed; p.apply_steps++)
	{
		if(since_ms(start) > 600000)
		{
			return false;
		}
		const auto step = std::chrono::steady_clock::now();
		consumed = client.collect_data();
		p.longest_ms = std::max(p.longest_ms, since_ms(step));
		if(!consumed)
		{
			// What a client does between steps: the next one comes later.
			usleep(1000);
		}
	}
	p.apply_ms = since_ms(start);
	return !client.get_state().get_frameworks().empty();
}

// In a fresh process of this program (see main): the answer streamed into a state
// uncaptured as the analyzer's client keeps it ("stream") or captured ("captured"),
// or its text parsed by JsonCpp ("anchor"), and what that added to what
// the process held before (for the anchor, after its text was made).
int peak_child(const std::string &url, const std::string &mode, const std::string &kind, int apps)
{
	g_logger.set_severity(trovi_logger::SEV_FATAL);
	peak p;
	if(mode == "anchor")
	{
		const std::string text = answer_document(kind, apps);
		const long before = tvx_bench::resident_kb() * 1024;
		Json::Value root;
		std::string errors;
		Json::CharReaderBuilder builder;
		std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
		const auto start = std::chrono::steady_clock::now();
		// JsonCpp refuses what nests past its own bound, after reading that far.
		bool parsed = false;
		try
		{
			parsed =
			    reader->parse(text.data(), text.data() + text.size(), &root, &errors);
		}
		catch(const Json::Exception &)
		{
		}
		if(!parsed && kind != "deep_groups")
		{
			return 1;
		}
		p.longest_ms = since_ms(start);
		p.added_bytes = static_cast<double>(tvx_bench::peak_kb() * 1024 - before);
	}
	else if(mode == "master")
	{
		const long before = tvx_bench::resident_kb() * 1024;
		if(!master_into_state(url, p))
		{
			return 1;
		}
		p.added_bytes = static_cast<double>(tvx_bench::peak_kb() * 1024 - before);
	}
	else
	{
		const long before = tvx_bench::resident_kb() * 1024;
		if(!answer_into_state(url, kind, mode == "captured", p, before))
		{
			return 1;
		}
	}
	return write(STDOUT_FILENO, &p, sizeof(p)) == sizeof(p) ? 0 : 1;
}

// A fork would start from its parent's heap and peak: the child is this program anew.
peak child_peak(const std::string &url, const std::string &mode, const std::string &kind, int apps)
{
	peak p;
	return tvx_bench::read_from_fresh_process(
	           {"--peak-child", url, mode, kind, std::to_string(apps)}, &p)
	           ? p
	           : peak{};
}

// Each figure at its worst over the benchmark's runs, one child each.
peak worst_child_peak(benchmark::State &state, const std::string &url, const std::string &mode,
                      const std::string &kind, int apps)
{
	peak worst;
	for(auto _ : state)
	{
		const peak p = child_peak(url, mode, kind, apps);
		worst.added_bytes = std::max(worst.added_bytes, p.added_bytes);
		worst.replacing_added_bytes =
		    std::max(worst.replacing_added_bytes, p.replacing_added_bytes);
		worst.longest_ms = std::max(worst.longest_ms, p.longest_ms);
		worst.longest_read_ms = std::max(worst.longest_read_ms, p.longest_read_ms);
		worst.longest_apply_ms = std::max(worst.longest_apply_ms, p.longest_apply_ms);
		worst.apply_ms = std::max(worst.apply_ms, p.apply_ms);
		worst.apply_steps = std::max(worst.apply_steps, p.apply_steps);
		worst.start_ms = std::max(worst.start_ms, p.start_ms);
	}
	return worst;
}

// The peak against the document, as every memory run reports it; false, the
// run skipped, when no child gave a figure.
bool document_counters(benchmark::State &state, const peak &worst, const std::string &document)
{
	if(worst.added_bytes <= 0)
	{
		state.SkipWithError("the child gave no figure");
		return false;
	}
	const auto size = static_cast<double>(document.size());
	state.counters["document_MB"] = size / 1e6;
	state.counters["peak_added_MB"] = worst.added_bytes / 1e6;
	state.counters["peak_per_document"] = worst.added_bytes / size;
	// What a run may add at most: three times its answer, and 200 MB.
	state.counters["bound_MB"] = 3 * size / 1e6 + 200;
	return true;
}

// second: the peak of the second answer, over the state the first left, is the row's.
void peak_memory(benchmark::State &state, const std::string &mode, const std::string &kind,
                 bool second = false)
{
	g_logger.set_severity(trovi_logger::SEV_FATAL);
	const int apps = static_cast<int>(state.range(0));
	const std::string document = answer_document(kind, apps);
	tvx_test::fake_k8s_api api;
	api.answer("/v2/info",
	           {tvx_test::http_sized_response(
	               R"({"frameworkId":"fw-1","name":"marathon","version":"1.10"})")});
	api.answer("/v2/" + kind, {tvx_test::http_sized_response(document)});
	peak worst = worst_child_peak(state, api.url(), mode, kind, apps);
	if(second)
	{
		worst.added_bytes = worst.replacing_added_bytes;
	}
	if(!document_counters(state, worst, document))
	{
		return;
	}
	const auto size = static_cast<double>(document.size());
	state.counters["longest_call_ms"] = worst.longest_ms;
	if(mode != "anchor")
	{
		state.counters["longest_read_pass_ms"] = worst.longest_read_ms;
		state.counters["replacing_peak_per_document"] = worst.replacing_added_bytes / size;
		state.counters["longest_apply_step_ms"] = worst.longest_apply_ms;
		state.counters["apply_ms"] = worst.apply_ms;
		state.counters["apply_steps"] = worst.apply_steps;
	}
}

// The sizes of the memory runs (see the top of this file), one iteration each.
void app_counts(benchmark::internal::Benchmark *b)
{
	b->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond)->Iterations(1);
}

void state_scales(benchmark::internal::Benchmark *b)
{
	b->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(1);
}

void bm_memory_marathon_apps(benchmark::State &state)
{
	peak_memory(state, "stream", "apps");
}
BENCHMARK(bm_memory_marathon_apps)->Name("memory/marathon_apps")->Apply(app_counts);

void bm_memory_jsoncpp_apps(benchmark::State &state)
{
	peak_memory(state, "anchor", "apps");
}
BENCHMARK(bm_memory_jsoncpp_apps)->Name("memory/anchor_jsoncpp_parse_apps")->Apply(app_counts);
void bm_memory_marathon_groups(benchmark::State &state)
{
	peak_memory(state, "stream", "groups");
}
BENCHMARK(bm_memory_marathon_groups)->Name("memory/marathon_groups")->Apply(app_counts);

void bm_memory_jsoncpp_groups(benchmark::State &state)
{
	peak_memory(state, "anchor", "groups");
}
BENCHMARK(bm_memory_jsoncpp_groups)->Name("memory/anchor_jsoncpp_parse_groups")->Apply(app_counts);
// Row sizes at 1x, 4x and 16x: apps in one group, levels of nesting.
void one_group_counts(benchmark::internal::Benchmark *b)
{
	b->Arg(125000)->Arg(500000)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(1);
}

void nesting_levels(benchmark::internal::Benchmark *b)
{
	b->Arg(6250)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
}

void bm_memory_one_group(benchmark::State &state)
{
	peak_memory(state, "stream", "one_group");
}
BENCHMARK(bm_memory_one_group)->Name("memory/marathon_one_group")->Apply(one_group_counts);

void bm_memory_one_group_captured(benchmark::State &state)
{
	peak_memory(state, "captured", "one_group");
}
BENCHMARK(bm_memory_one_group_captured)
    ->Name("memory/marathon_one_group_captured")
    ->Apply(one_group_counts);

void bm_memory_one_group_second_answer(benchmark::State &state)
{
	peak_memory(state, "stream", "one_group", true);
}
BENCHMARK(bm_memory_one_group_second_answer)
    ->Name("memory/marathon_one_group_second_answer")
    ->Apply(one_group_counts);

void bm_memory_one_group_captured_second_answer(benchmark::State &state)
{
	peak_memory(state, "captured", "one_group", true);
}
BENCHMARK(bm_memory_one_group_captured_second_answer)
    ->Name("memory/marathon_one_group_captured_second_answer")
    ->Apply(one_group_counts);

void bm_memory_jsoncpp_one_group(benchmark::State &state)
{
	peak_memory(state, "anchor", "one_group");
}
BENCHMARK(bm_memory_jsoncpp_one_group)
    ->Name("memory/anchor_jsoncpp_parse_one_group")
    ->Apply(one_group_counts);

void bm_memory_chained_groups(benchmark::State &state)
{
	peak_memory(state, "stream", "chained_groups");
}
BENCHMARK(bm_memory_chained_groups)->Name("memory/marathon_chained_groups")->Apply(app_counts);

void bm_memory_jsoncpp_chained_groups(benchmark::State &state)
{
	peak_memory(state, "anchor", "chained_groups");
}
BENCHMARK(bm_memory_jsoncpp_chained_groups)
    ->Name("memory/anchor_jsoncpp_parse_chained_groups")
    ->Apply(app_counts);

void bm_memory_deep_groups(benchmark::State &state)
{
	peak_memory(state, "stream", "deep_groups");
}
BENCHMARK(bm_memory_deep_groups)->Name("memory/marathon_deep_groups")->Apply(nesting_levels);

void bm_memory_jsoncpp_deep_groups(benchmark::State &state)
{
	peak_memory(state, "anchor", "deep_groups");
}
BENCHMARK(bm_memory_jsoncpp_deep_groups)
    ->Name("memory/anchor_jsoncpp_parse_deep_groups")
    ->Apply(nesting_levels);

void bm_memory_master_state(benchmark::State &state)
{
	g_logger.set_severity(trovi_logger::SEV_FATAL);
	const int scale = static_cast<int>(state.range(0));
	const std::string document = answer_document("state", scale);
	tvx_test::fake_k8s_api api;
	api.answer(mesos::default_state_api, {tvx_test::http_sized_response(document)});
	const peak worst = worst_child_peak(state, api.url(), "master", "state", scale);
	if(!document_counters(state, worst, document))
	{
		return;
	}
	state.counters["longest_step_ms"] = worst.longest_ms;
	state.counters["steps"] = worst.apply_steps;
	state.counters["streamed_ms"] = worst.apply_ms;
	state.counters["start_fetch_ms"] = worst.start_ms;
}
BENCHMARK(bm_memory_master_state)->Name("memory/master_state")->Apply(state_scales);

void bm_memory_jsoncpp_master_state(benchmark::State &state)
{
	peak_memory(state, "anchor", "state");
}
BENCHMARK(bm_memory_jsoncpp_master_state)
    ->Name("memory/anchor_jsoncpp_parse_master_state")
    ->Apply(state_scales);
} // namespace

int main(int argc, char **argv)
{
	if(argc == 6 && std::string(argv[1]) == "--peak-child")
	{
		return peak_child(argv[2], argv[3], argv[4], std::stoi(argv[5]));
	}
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
