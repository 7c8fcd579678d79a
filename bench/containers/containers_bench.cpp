// Container resolution per thread, the container event payload and the
// table's churn, each beside its anchor: one hash-map find of a 12-character
// id, JsonCpp writing the same document already built, and a plain map of
// records that forgets what it erases. The churn reports what the table
// still holds of the containers once they are gone (ids remembered, heap
// kept), at 1,000, 4,000 and 16,000 containers; churn_instructions.sh counts
// its instructions under callgrind.

#include "containers/trovi_container_info.h"
#include "containers/trovi_container_manager.h"
#include "containers/trovi_container_payload.h"
#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"

#include <benchmark/benchmark.h>
#include <json/json.h>
#include <malloc.h>

// The sanitizers' allocator or tcmalloc, when the libraries linked bring
// one, keeps the count of allocated bytes itself (mallinfo2 then reads
// nothing).
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
extern "C" int MallocExtension_GetNumericProperty(const char *property, size_t *value)
    __attribute__((weak));

#include <algorithm>
#include <cstdio>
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
constexpr uint64_t c_ns_per_s = 1000000000ULL;

// The n-th container's id: twelve hex digits, as the runtimes' short ids.
std::string churn_id(int n)
{
	char id[16];
	snprintf(id, sizeof(id), "%012x", static_cast<unsigned>(n));
	return id;
}

std::shared_ptr<const trovi_container_info> churn_record(int i)
{
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = churn_id(i);
	info->m_type = CT_DOCKER;
	info->m_name = "job-" + std::to_string(i);
	info->m_lookup_state = trovi_container_info::lookup_state::SUCCESSFUL;
	return info;
}

// Bytes allocated and not freed.
size_t heap_in_use()
{
	size_t bytes = 0;
	if(__sanitizer_get_current_allocated_bytes != nullptr)
	{
		return __sanitizer_get_current_allocated_bytes();
	}
	if(MallocExtension_GetNumericProperty != nullptr &&
	   MallocExtension_GetNumericProperty("generic.current_allocated_bytes", &bytes) != 0)
	{
		return bytes;
	}
	return mallinfo2().uordblks;
}

// Containers of short jobs (CronJobs, CI runners), each looked up and
// stored, then gone: half destroyed by their runtime's event, half left
// without threads for the table's flush.
__attribute__((noinline)) void churn_pass(trovi &inspector, int containers, int round)
{
	trovi_container_manager &manager = inspector.m_container_manager;
	for(int i = 0; i < containers; ++i)
	{
		const int n = round * containers + i;
		manager.set_lookup_status(churn_id(n), CT_DOCKER,
		                          trovi_container_info::lookup_state::STARTED);
		manager.add_container(churn_record(n), nullptr);
		if(i % 2 == 0)
		{
			manager.on_container_destroyed(churn_id(n));
		}
	}
	inspector.m_last_event_ts += 100 * c_ns_per_s;
	manager.remove_inactive_containers();
}

void BM_container_churn(benchmark::State &state)
{
	const int containers = static_cast<int>(state.range(0));
	trovi inspector;
	inspector.m_last_event_ts = 1000 * c_ns_per_s;
	inspector.m_container_manager.remove_inactive_containers();
	int round = 0;
	// The first round fills the allocator's pools; later ones show growth.
	churn_pass(inspector, containers, round++);
	const size_t heap_before = heap_in_use();
	for(auto _ : state)
	{
		churn_pass(inspector, containers, round++);
	}
	size_t remembered = 0;
	for(int n = 0; n < round * containers; ++n)
	{
		remembered += inspector.m_container_manager.container_exists(churn_id(n)) ? 1 : 0;
	}
	state.counters["remembered_ids"] = static_cast<double>(remembered);
	state.counters["heap_growth_per_container_B"] =
	    static_cast<double>(heap_in_use() - std::min(heap_in_use(), heap_before)) /
	    static_cast<double>((round - 1) * containers);
	state.SetItemsProcessed(state.iterations() * containers);
}
BENCHMARK(BM_container_churn)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// The anchor: a map of records that stores and erases the same ids.
__attribute__((noinline)) void
anchor_map_pass(std::unordered_map<std::string, std::shared_ptr<const trovi_container_info>> &table,
                int containers, int round)
{
	for(int i = 0; i < containers; ++i)
	{
		const int n = round * containers + i;
		table[churn_id(n)] = churn_record(n);
	}
	for(int i = 0; i < containers; ++i)
	{
		table.erase(churn_id(round * containers + i));
	}
}

void BM_anchor_map_churn(benchmark::State &state)
{
	const int containers = static_cast<int>(state.range(0));
	std::unordered_map<std::string, std::shared_ptr<const trovi_container_info>> table;
	int round = 0;
	for(auto _ : state)
	{
		anchor_map_pass(table, containers, round++);
	}
	state.SetItemsProcessed(state.iterations() * containers);
}
BENCHMARK(BM_anchor_map_churn)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
