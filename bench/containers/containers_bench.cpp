// Container resolution per thread and the container event payload, each
// beside its anchor: one hash-map find of a 12-character id, and JsonCpp
// writing the same document already built.

#include "containers/trovi_container_info.h"
#include "containers/trovi_container_manager.h"
#include "containers/trovi_container_payload.h"
#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace
{
std::string short_id(int i)
{
	std::string id = "0123456789ab";
	const std::string n = std::to_string(i);
	return id.replace(id.size() - n.size(), n.size(), n);
}

void BM_unordered_map_find_12(benchmark::State &state)
{
	std::unordered_map<std::string, int> table;
	for(int i = 0; i < 1000; ++i)
	{
		table.emplace(short_id(i), i);
	}
	const std::string key = short_id(517);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(table.find(key));
	}
}
BENCHMARK(BM_unordered_map_find_12);

// A host process's ten cgroups, asked of every engine of the table.
void BM_resolve_host_thread(benchmark::State &state)
{
	trovi inspector;
	trovi_threadinfo tinfo(&inspector);
	tinfo.m_tid = tinfo.m_pid = 4242;
	for(const char *controller : {"cpuset", "cpu", "cpuacct", "blkio", "memory", "devices",
	                              "freezer", "net_cls", "pids"})
	{
		tinfo.m_cgroups.emplace_back(controller,
		                             "/user.slice/user-1000.slice/session-3.scope");
	}
	tinfo.m_cgroups.emplace_back("name=systemd", "/system.slice/sshd.service");
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(
		    inspector.m_container_manager.resolve_container(&tinfo, false));
	}
}
BENCHMARK(BM_resolve_host_thread);

// A thread of an LXC container the table already holds.
void BM_resolve_stored_lxc_thread(benchmark::State &state)
{
	trovi inspector;
	trovi_threadinfo tinfo(&inspector);
	tinfo.m_tid = tinfo.m_pid = 4243;
	tinfo.m_cgroups = {{"cpu", "/lxc/web01"}, {"memory", "/lxc/web01"}};
	inspector.m_container_manager.resolve_container(&tinfo, false);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(
		    inspector.m_container_manager.resolve_container(&tinfo, false));
	}
	state.counters["stored"] = inspector.m_container_manager.get_containers().size();
}
BENCHMARK(BM_resolve_stored_lxc_thread);

trovi_container_info labelled_record()
{
	trovi_container_info info;
	info.m_id = "0123456789ab";
	info.m_full_id = std::string(64, 'f');
	info.m_name = "web";
	info.m_image = "registry.example/team/web:1.4";
	for(int i = 0; i < 50; ++i)
	{
		info.m_labels["label." + std::to_string(i)] = std::string(40, 'v');
	}
	for(int i = 0; i < 20; ++i)
	{
		trovi_container_info::container_mount_info mount;
		mount.m_source = "/var/lib/data/" + std::to_string(i);
		mount.m_dest = "/data/" + std::to_string(i);
		mount.m_mode = "rw";
		mount.m_rdwr = true;
		mount.m_propagation = "rprivate";
		info.m_mounts.push_back(mount);
	}
	return info;
}

void BM_container_to_json(benchmark::State &state)
{
	const trovi_container_info info = labelled_record();
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(write_container_payload(info));
	}
}
BENCHMARK(BM_container_to_json)->Unit(benchmark::kMicrosecond);

void BM_jsoncpp_write_prebuilt(benchmark::State &state)
{
	Json::Value document;
	Json::Reader().parse(write_container_payload(labelled_record()), document);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(Json::FastWriter().write(document));
	}
}
BENCHMARK(BM_jsoncpp_write_prebuilt)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
