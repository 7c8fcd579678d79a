// Update-event application: ADDED of 2,500, 10,000 and 40,000 pods whose
// replica set, namespace and node are stored, each linked both ways, indexed
// by address and told to the namespace store; beside the least a store must
// do for one pod, add_or_get_write and a copy of the group. Counters are per
// pod, so a cost that grows with the cluster shows as a rising rate.
// Shapes a companion may send: chains of 1,000, 4,000 and 16,000 replica sets
// sent leaves first or parents first, a cycle of as many, and the delayed
// removal of 10,000, 40,000 and 160,000 pods of one replica set. A chain of
// 1,000, 4,000 and 16,000 removed for good from its root down, beside the
// same removals shuffled. 10,000, 40,000 and 160,000 pods removed for good
// one call at a time from one namespace, replica set and node, beside as
// many from parents of 100 pods each. Half the pods of one namespace, replica set and
// node (20,000, 80,000 and 320,000 pods) leaving one message at a time,
// each removed by its own delayed pass, oldest first and newest first: a
// removal must cost the same in a wide parent as in a narrow one.
#include "bench_logging.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "logging/common_logger.h"
#include "tavrix.pb.h"
#include "test_files.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
tavrixproto::congroup_update_event added(const std::string &kind, const std::string &id)
{
	tavrixproto::congroup_update_event evt;
	evt.set_type(tavrixproto::ADDED);
	evt.mutable_object()->mutable_uid()->set_kind(kind);
	evt.mutable_object()->mutable_uid()->set_id(id);
	return evt;
}

void link(tavrixproto::container_group *cg, const std::string &kind, const std::string &id)
{
	auto *uid = cg->add_parents();
	uid->set_kind(kind);
	uid->set_id(id);
}

std::vector<tavrixproto::congroup_update_event> pods(int64_t count)
{
	std::vector<tavrixproto::congroup_update_event> events;
	for(int64_t i = 0; i < count; ++i)
	{
		auto evt = added("k8s_pod", "pod-" + std::to_string(i));
		auto *cg = evt.mutable_object();
		cg->set_namespace_("prod");
		(*cg->mutable_tags())["kubernetes.pod.name"] = "web-" + std::to_string(i);
		cg->add_ip_addresses("10.1." + std::to_string(i / 256) + "." +
		                     std::to_string(i % 256));
		link(cg, "k8s_replicaset", "rs");
		link(cg, "k8s_node", "node");
		events.push_back(std::move(evt));
	}
	return events;
}

// The pods of pods(), each parent shared by `per_parent` of them: the
// namespace (with its group), the replica set and the node.
std::vector<tavrixproto::congroup_update_event> pods_with_parents(int64_t count, int64_t per_parent)
{
	std::vector<tavrixproto::congroup_update_event> events;
	for(int64_t i = 0; i < count; i += per_parent)
	{
		const std::string n = std::to_string(i / per_parent);
		auto ns = added("k8s_namespace", "ns-uid-" + n);
		ns.mutable_object()->set_namespace_("prod-" + n);
		events.push_back(std::move(ns));
		events.push_back(added("k8s_replicaset", "rs-" + n));
		events.push_back(added("k8s_node", "node-" + n));
	}
	for(auto &pod : pods(count))
	{
		const std::string n =
		    std::to_string(std::stoll(pod.object().uid().id().substr(4)) / per_parent);
		auto *cg = pod.mutable_object();
		cg->set_namespace_("prod-" + n);
		cg->mutable_parents(0)->set_id("rs-" + n);
		cg->mutable_parents(1)->set_id("node-" + n);
		events.push_back(std::move(pod));
	}
	return events;
}

std::unique_ptr<infrastructure_state> make_state(const std::string &root, trovi &inspector)
{
	infrastructure_state::parameters params;
	params.root_dir = root;
	return std::make_unique<infrastructure_state>(std::move(params), &inspector, nullptr,
	                                              nullptr, false);
}

// Times the events applied to a fresh state that prepare has set up.
template <typename Prepare>
void apply_events(benchmark::State &bench,
                  const std::vector<tavrixproto::congroup_update_event> &events,
                  const Prepare &prepare)
{
	tvx_bench::quiet_log("infrastructure_state_events_bench");
	tvx_test::temp_dir root("events_bench");
	trovi inspector;
	for(auto _ : bench)
	{
		bench.PauseTiming();
		auto state = make_state(root.path(), inspector);
		prepare(*state);
		bench.ResumeTiming();
		for(const auto &evt : events)
		{
			state->load_single_event(evt, false);
		}
		bench.PauseTiming();
		state.reset();
		bench.ResumeTiming();
	}
	bench.SetItemsProcessed(bench.iterations() * bench.range(0));
	g_log.reset();
}

void added_pods(benchmark::State &bench)
{
	apply_events(bench, pods(bench.range(0)),
	             [](infrastructure_state &state)
	             {
		             auto ns = added("k8s_namespace", "ns-uid");
		             ns.mutable_object()->set_namespace_("prod");
		             state.load_single_event(ns, false);
		             auto rs = added("k8s_replicaset", "rs");
		             rs.mutable_object()->set_namespace_("prod");
		             state.load_single_event(rs, false);
		             state.load_single_event(added("k8s_node", "node"), false);
	             });
}

enum graph_shape
{
	leaves_first,
	parents_first,
	cycle
};

// Replica set i has i+1 as its parent; the last one closes the cycle or is the root.
std::vector<tavrixproto::congroup_update_event> replica_sets(int64_t count, graph_shape shape)
{
	std::vector<tavrixproto::congroup_update_event> events;
	for(int64_t i = 0; i < count; ++i)
	{
		auto evt = added("k8s_replicaset", "rs-" + std::to_string(i));
		if(i + 1 < count || shape == cycle)
		{
			link(evt.mutable_object(), "k8s_replicaset",
			     "rs-" + std::to_string((i + 1) % count));
		}
		events.push_back(std::move(evt));
	}
	if(shape == parents_first)
	{
		std::reverse(events.begin(), events.end());
	}
	return events;
}

void graph(benchmark::State &bench, graph_shape shape)
{
	apply_events(bench, replica_sets(bench.range(0), shape), [](infrastructure_state &) {});
}

void chain_leaves_first(benchmark::State &bench)
{
	graph(bench, leaves_first);
}

void chain_parents_first(benchmark::State &bench)
{
	graph(bench, parents_first);
}

void cycle_of_parents(benchmark::State &bench)
{
	graph(bench, cycle);
}

// The events applied to a fresh state, then the keys removed for good one
// call at a time, in their order; only the removals are timed.
void removed_for_good(benchmark::State &bench,
                      const std::vector<tavrixproto::congroup_update_event> &events,
                      const std::vector<congroup_key> &keys)
{
	tvx_bench::quiet_log("infrastructure_state_events_bench");
	tvx_test::temp_dir root("events_bench");
	trovi inspector;
	for(auto _ : bench)
	{
		bench.PauseTiming();
		auto state = make_state(root.path(), inspector);
		for(const auto &evt : events)
		{
			state->load_single_event(evt, false);
		}
		bench.ResumeTiming();
		for(const congroup_key &key : keys)
		{
			state->remove(key, false);
		}
		bench.PauseTiming();
		benchmark::DoNotOptimize(state->store().size());
		state.reset();
		bench.ResumeTiming();
	}
	bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(keys.size()));
	g_log.reset();
}

// A chain of replica sets sent leaves first: from the root down, where each
// removal had the rest of the chain below it, beside the same chain removed
// in a shuffled order.
void chain_removed(benchmark::State &bench, bool from_the_root)
{
	const int64_t count = bench.range(0);
	std::vector<congroup_key> order;
	for(int64_t i = count - 1; i >= 0; --i)
	{
		order.emplace_back("k8s_replicaset", "rs-" + std::to_string(i));
	}
	if(!from_the_root)
	{
		std::shuffle(order.begin(), order.end(), std::mt19937(7));
	}
	removed_for_good(bench, replica_sets(count, leaves_first), order);
}

void chain_removed_from_the_root(benchmark::State &bench)
{
	chain_removed(bench, true);
}

void chain_removed_shuffled(benchmark::State &bench)
{
	chain_removed(bench, false);
}

// Every pod, oldest first: all of one namespace, replica set and node,
// beside pods whose parents hold 100 each.
void pods_removed_one_by_one(benchmark::State &bench, int64_t per_parent)
{
	const int64_t count = bench.range(0);
	std::vector<congroup_key> order;
	for(int64_t i = 0; i < count; ++i)
	{
		order.emplace_back("k8s_pod", "pod-" + std::to_string(i));
	}
	removed_for_good(bench, pods_with_parents(count, per_parent), order);
}

void pods_removed_from_one_namespace(benchmark::State &bench)
{
	pods_removed_one_by_one(bench, bench.range(0));
}

void pods_removed_from_namespaces_of_100(benchmark::State &bench)
{
	pods_removed_one_by_one(bench, 100);
}

// Only the refresh that runs the removals is timed.
void removed_pods(benchmark::State &bench)
{
	tvx_bench::quiet_log("infrastructure_state_events_bench");
	const auto events = pods(bench.range(0));
	tvx_test::temp_dir root("events_bench");
	trovi inspector;
	for(auto _ : bench)
	{
		bench.PauseTiming();
		auto state = make_state(root.path(), inspector);
		state->load_single_event(added("k8s_replicaset", "rs"), false);
		state->load_single_event(added("k8s_node", "node"), false);
		for(const auto &evt : events)
		{
			state->load_single_event(evt, false);
		}
		for(auto evt : events)
		{
			evt.set_type(tavrixproto::REMOVED);
			state->load_single_event(evt, false);
		}
		bench.ResumeTiming();
		state->refresh(1000000000000ULL);
		bench.PauseTiming();
		benchmark::DoNotOptimize(state->store().size());
		state.reset();
		bench.ResumeTiming();
	}
	bench.SetItemsProcessed(bench.iterations() * bench.range(0));
	g_log.reset();
}

enum leaving_order
{
	oldest_first,
	newest_first
};

// Only the removals are timed, each message with the refresh that runs it.
void pods_leave_one_at_a_time(benchmark::State &bench, leaving_order order)
{
	tvx_bench::quiet_log("infrastructure_state_events_bench");
	const auto events = pods(bench.range(0));
	tvx_test::temp_dir root("events_bench");
	trovi inspector;
	const size_t leaving = events.size() / 2;
	for(auto _ : bench)
	{
		bench.PauseTiming();
		auto state = make_state(root.path(), inspector);
		auto ns = added("k8s_namespace", "ns-uid");
		ns.mutable_object()->set_namespace_("prod");
		state->load_single_event(ns, false);
		state->load_single_event(added("k8s_replicaset", "rs"), false);
		state->load_single_event(added("k8s_node", "node"), false);
		for(const auto &evt : events)
		{
			state->load_single_event(evt, false);
		}
		uint64_t ts = 1000000000000ULL;
		state->refresh(ts);
		bench.ResumeTiming();
		for(size_t i = 0; i < leaving; ++i)
		{
			auto evt = events[order == oldest_first ? i : events.size() - 1 - i];
			evt.set_type(tavrixproto::REMOVED);
			state->load_single_event(evt, false);
			ts += 61000000000ULL;
			state->refresh(ts);
		}
		bench.PauseTiming();
		benchmark::DoNotOptimize(state->store().size());
		state.reset();
		bench.ResumeTiming();
	}
	bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(leaving));
	g_log.reset();
}

void pods_leave_oldest_first(benchmark::State &bench)
{
	pods_leave_one_at_a_time(bench, oldest_first);
}

void pods_leave_newest_first(benchmark::State &bench)
{
	pods_leave_one_at_a_time(bench, newest_first);
}

void anchor_add_or_get_write_and_copy(benchmark::State &bench)
{
	const auto events = pods(bench.range(0));
	for(auto _ : bench)
	{
		infrastructure_store store;
		for(const auto &evt : events)
		{
			const auto &cg = evt.object();
			store.add_or_get_write({cg.uid().kind(), cg.uid().id()})->CopyFrom(cg);
		}
		benchmark::DoNotOptimize(store.size());
	}
	bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
} // namespace

BENCHMARK(added_pods)
    ->Arg(2500)
    ->Arg(10000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(anchor_add_or_get_write_and_copy)
    ->Arg(2500)
    ->Arg(10000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(chain_leaves_first)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(chain_parents_first)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(cycle_of_parents)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(chain_removed_from_the_root)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(chain_removed_shuffled)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(pods_removed_from_one_namespace)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(pods_removed_from_namespaces_of_100)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(removed_pods)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(pods_leave_oldest_first)
    ->Arg(20000)
    ->Arg(80000)
    ->Arg(320000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(pods_leave_newest_first)
    ->Arg(20000)
    ->Arg(80000)
    ->Arg(320000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_MAIN();
