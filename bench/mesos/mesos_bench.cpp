// Reading Marathon groups and apps documents into the Mesos state, uncaptured
// and captured, beside JsonCpp parsing the same texts; converting the state to protobuf beside
// serialising the finished message; and the state's task lookup across 100
// frameworks beside one hash lookup.
#include "logger/trovi_logger.h"
#include "mesos/mesos_proto.h"
#include "mesos/mesos_state.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>
#include <tavrix.pb.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int s_tasks_per_app = 5;
constexpr int s_apps_per_group = 10;

void quiet()
{
	g_logger.set_severity(trovi_logger::SEV_FATAL);
}

std::string app_id(int app)
{
	return "/g" + std::to_string(app / s_apps_per_group) + "/app" + std::to_string(app);
}

std::string task_id(int app, int task)
{
	return "app" + std::to_string(app) + "." + std::to_string(task);
}

// One Marathon framework running every task, as the master would list them.
void fill_frameworks(mesos_state_t &state, int apps)
{
	mesos_framework framework("marathon", "fw");
	for(int a = 0; a < apps; ++a)
	{
		for(int t = 0; t < s_tasks_per_app; ++t)
		{
			auto task =
			    std::make_shared<mesos_task>("app" + std::to_string(a), task_id(a, t));
			task->set_slave_id("slave" + std::to_string(t));
			task->add_labels({{"env", "prod"}, {"team", "shop"}});
			state.get_task_frameworks()[task->get_uid()] = "fw";
			framework.add_or_replace_task(task);
		}
	}
	state.get_frameworks().push_back(std::move(framework));
	state.get_slaves().emplace_back("host", "slave0");
}

std::string groups_text(int apps)
{
	std::string text = R"({"id":"/","apps":[],"groups":[)";
	for(int g = 0; g * s_apps_per_group < apps; ++g)
	{
		text += (g ? "," : "") + std::string(R"({"id":"/g)") + std::to_string(g) +
		        R"(","apps":[)";
		for(int a = g * s_apps_per_group; a < (g + 1) * s_apps_per_group && a < apps; ++a)
		{
			text +=
			    (a % s_apps_per_group ? "," : "") + std::string(R"({"id":")") +
			    app_id(a) +
			    R"(","instances":5,"cpus":0.5,"labels":{"tier":"web","owner":"shop"}})";
		}
		text += "]}";
	}
	return text + "]}";
}

std::string apps_text(int apps)
{
	std::string text = R"({"apps":[)";
	for(int a = 0; a < apps; ++a)
	{
		text += (a ? "," : "") + std::string(R"({"id":")") + app_id(a) +
		        R"(","labels":{"tier":"web"},"tasks":[)";
		for(int t = 0; t < s_tasks_per_app; ++t)
		{
			text += (t ? "," : "") + std::string(R"({"id":")") + task_id(a, t) +
			        R"(","host":"h","slaveId":"slave0","appId":")" + app_id(a) +
			        R"("})";
		}
		text += "]}";
	}
	return text + "]}";
}

std::shared_ptr<Json::Value> parse(const std::string &text)
{
	auto value = std::make_shared<Json::Value>();
	Json::Reader().parse(text, *value, false);
	return value;
}

// Both texts parsed, as one collection receives them: the anchor's pass.
[[gnu::noinline]] void parse_documents(const std::string &groups, const std::string &apps)
{
	benchmark::DoNotOptimize(parse(groups));
	benchmark::DoNotOptimize(parse(apps));
}

void bm_jsoncpp_parse_documents(benchmark::State &state)
{
	const int apps = static_cast<int>(state.range(0));
	const std::string groups = groups_text(apps);
	const std::string app_list = apps_text(apps);
	for(auto _ : state)
	{
		parse_documents(groups, app_list);
	}
}
BENCHMARK(bm_jsoncpp_parse_documents)
    ->Name("mesos/anchor_jsoncpp_parse_groups_and_apps")
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(5000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);

// Both documents read into the state, as one collection reads them.
[[gnu::noinline]] void read_documents(mesos_state_t &mesos,
                                      const std::shared_ptr<Json::Value> &groups,
                                      const std::shared_ptr<Json::Value> &apps)
{
	mesos.parse_groups(groups, "fw");
	mesos.parse_apps(apps, "fw");
}

// The documents of apps apps read again and again into one state; captured,
// each document's copy is queued for capture files and the queue emptied
// after each pass, as the event parser takes it.
void groups_then_apps(benchmark::State &state, bool captured)
{
	quiet();
	const int apps = static_cast<int>(state.range(0));
	mesos_state_t mesos(captured, false);
	fill_frameworks(mesos, apps);
	const auto groups = parse(groups_text(apps));
	const auto app_list = parse(apps_text(apps));
	size_t queued = 0;
	for(auto _ : state)
	{
		read_documents(mesos, groups, app_list);
		queued = 0;
		for(const auto &capture : mesos.get_capture())
		{
			queued += capture.data.capacity();
		}
		mesos.get_capture().clear();
	}
	state.counters["apps_in_tree"] = static_cast<double>(
	    mesos.get_group("/g0") ? mesos.get_group("/g0")->get_apps().size() : 0);
	if(captured)
	{
		state.counters["queued_kB"] = static_cast<double>(queued) / 1e3;
	}
}

void bm_parse_groups_and_apps(benchmark::State &state)
{
	groups_then_apps(state, false);
}
BENCHMARK(bm_parse_groups_and_apps)
    ->Name("mesos/parse_groups_then_apps")
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(5000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);

// At 1,000 apps the groups copy fits an event and is kept; past it (and every
// apps copy, with its tasks) only its size is.
void bm_parse_groups_and_apps_captured(benchmark::State &state)
{
	groups_then_apps(state, true);
}
BENCHMARK(bm_parse_groups_and_apps_captured)
    ->Name("mesos/parse_groups_then_apps_captured")
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);

struct filled_state
{
	explicit filled_state(int apps)
	{
		quiet();
		fill_frameworks(state, apps);
		state.parse_groups(parse(groups_text(apps)), "fw");
		state.parse_apps(parse(apps_text(apps)), "fw");
	}
	mesos_state_t state{false, false};
	std::set<std::string> skip{"team"};
};

void bm_make_protobuf(benchmark::State &state)
{
	filled_state filled(1000);
	for(auto _ : state)
	{
		tavrixproto::metrics metrics;
		mesos_proto proto(metrics, filled.state, filled.skip);
		proto.make_protobuf();
		benchmark::DoNotOptimize(metrics.mesos().frameworks_size());
	}
}
BENCHMARK(bm_make_protobuf)->Name("mesos/make_protobuf_1000_apps")->Unit(benchmark::kMicrosecond);

void bm_serialize_message(benchmark::State &state)
{
	filled_state filled(1000);
	tavrixproto::metrics metrics;
	mesos_proto(metrics, filled.state, filled.skip).make_protobuf();
	std::string out;
	for(auto _ : state)
	{
		metrics.mesos().SerializeToString(&out);
		benchmark::DoNotOptimize(out.data());
	}
	state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(bm_serialize_message)
    ->Name("mesos/anchor_serialize_mesos_message_1000_apps")
    ->Unit(benchmark::kMicrosecond);

// 100 frameworks of 100 tasks; lookups walk ids of every framework in turn.
struct many_frameworks
{
	many_frameworks()
	{
		for(int f = 0; f < 100; ++f)
		{
			mesos_framework framework("fw" + std::to_string(f),
			                          "fw" + std::to_string(f));
			for(int t = 0; t < 100; ++t)
			{
				const std::string id =
				    "f" + std::to_string(f) + ".t" + std::to_string(t);
				auto task = std::make_shared<mesos_task>("t", id);
				framework.add_or_replace_task(task);
				flat[id] = task;
				ids.push_back(id);
			}
			state.get_frameworks().push_back(std::move(framework));
		}
	}
	mesos_state_t state{false, false};
	std::unordered_map<std::string, mesos_task::ptr_t> flat;
	std::vector<std::string> ids;
};

void bm_get_task(benchmark::State &state)
{
	many_frameworks data;
	size_t i = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(data.state.get_task(data.ids[i]));
		i = (i + 7919) % data.ids.size();
	}
}
BENCHMARK(bm_get_task)->Name("mesos/get_task_100_frameworks_of_100");

void bm_hash_lookup(benchmark::State &state)
{
	many_frameworks data;
	size_t i = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(data.flat.find(data.ids[i]));
		i = (i + 7919) % data.ids.size();
	}
}
BENCHMARK(bm_hash_lookup)->Name("mesos/anchor_unordered_map_find");
} // namespace

BENCHMARK_MAIN();
