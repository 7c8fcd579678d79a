// Lookups of the container-group store over 100,000 groups, with its lock
// off (the default) and on, beside a std::unordered_map on the same keys and
// hash; and one backup of a 5,000-object Kubernetes state beside
// SerializeToString plus one write of those bytes.
#include "infrastructure_store/infrastructure_store.h"
#include "persistent_state/persistent_state.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace
{
const int c_groups = 100000;
const int c_objects = 5000;
const uint64_t NS = 1000000000ULL;

std::vector<congroup_key> keys()
{
	static const char *kinds[] = {"k8s_pod", "container", "k8s_service", "k8s_node"};
	std::vector<congroup_key> result;
	for(int i = 0; i < c_groups; ++i)
	{
		result.emplace_back(kinds[i % 4], "5f0c6a1e-" + std::to_string(i) + "-4b1d-9c2e");
	}
	return result;
}

void store_get_read(benchmark::State &state)
{
	infrastructure_store::c_enable_locking.set(state.range(0) != 0);
	const auto all = keys();
	infrastructure_store store;
	for(const auto &key : all)
	{
		store.add_or_get_write(key);
	}
	size_t i = 0;
	for(auto _ : state)
	{
		auto guard = store.get_read(all[i++ % all.size()]);
		benchmark::DoNotOptimize(guard.get());
	}
	infrastructure_store::c_enable_locking.set(false);
	state.SetItemsProcessed(state.iterations());
}

void anchor_unordered_map(benchmark::State &state)
{
	const auto all = keys();
	std::unordered_map<congroup_key, std::shared_ptr<tavrixproto::container_group>,
	                   congroup_key_hash>
	    map;
	for(const auto &key : all)
	{
		map[key] = std::make_shared<tavrixproto::container_group>();
	}
	size_t i = 0;
	for(auto _ : state)
	{
		auto it = map.find(all[i++ % all.size()]);
		std::shared_ptr<const tavrixproto::container_group> copy = it->second;
		benchmark::DoNotOptimize(copy.get());
	}
	state.SetItemsProcessed(state.iterations());
}

tavrixproto::k8s_state big_state()
{
	tavrixproto::k8s_state s;
	s.set_cluster_id("cluster");
	for(int i = 0; i < c_objects; ++i)
	{
		auto *common = s.add_pods()->mutable_common();
		common->set_uid("5f0c6a1e-" + std::to_string(i) + "-4b1d-9c2e");
		common->set_name("pod-" + std::to_string(i));
		common->set_namespace_("default");
		auto *label = common->add_labels();
		label->set_key("app");
		label->set_value("web");
	}
	return s;
}

std::string temp_dir()
{
	char name[] = "/tmp/infrastructure_store_bench.XXXXXX";
	return mkdtemp(name);
}

void backup_store_global(benchmark::State &state)
{
	const auto s = big_state();
	const std::string dir = temp_dir();
	persistent_state backups(dir, 0, 60);
	uint64_t ts = NS;
	for(auto _ : state)
	{
		backups.store_global(ts += NS, s);
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.ByteSizeLong()));
	unlink(backups.file_name(persistent_state::GLOBAL).c_str());
	rmdir(dir.c_str());
}

void anchor_serialize_and_write(benchmark::State &state)
{
	const auto s = big_state();
	const std::string dir = temp_dir();
	const std::string path = dir + "/plain";
	for(auto _ : state)
	{
		std::string bytes;
		s.SerializeToString(&bytes);
		const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
		close(fd);
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.ByteSizeLong()));
	unlink(path.c_str());
	rmdir(dir.c_str());
}
} // namespace

BENCHMARK(store_get_read)->Arg(0)->Arg(1);
BENCHMARK(anchor_unordered_map);
BENCHMARK(backup_store_global);
BENCHMARK(anchor_serialize_and_write);
BENCHMARK_MAIN();
