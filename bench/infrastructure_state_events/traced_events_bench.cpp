// Update events applied with the state's log at trace, where every event is
// followed by a dump of what it changed: a chain of 500, 2,000 and 8,000
// replica sets, each linked to the next. Counters are per event, so a dump
// that grew with the state would show as a falling rate.
#include "bench_logging.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "logging/common_logger.h"
#include "tavrix.pb.h"
#include "test_files.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
std::vector<tavrixproto::congroup_update_event> chain(int64_t count)
{
	std::vector<tavrixproto::congroup_update_event> events;
	for(int64_t i = 0; i < count; ++i)
	{
		tavrixproto::congroup_update_event evt;
		evt.set_type(tavrixproto::ADDED);
		auto *cg = evt.mutable_object();
		cg->mutable_uid()->set_kind("k8s_replicaset");
		cg->mutable_uid()->set_id("rs-" + std::to_string(i));
		(*cg->mutable_tags())["kubernetes.replicaset.name"] = "rs-" + std::to_string(i);
		if(i + 1 < count)
		{
			auto *parent = cg->add_parents();
			parent->set_kind("k8s_replicaset");
			parent->set_id("rs-" + std::to_string(i + 1));
		}
		events.push_back(std::move(evt));
	}
	return events;
}

void traced_chain(benchmark::State &bench)
{
	tvx_bench::quiet_log("traced_events_bench", Poco::Message::PRIO_TRACE);
	tvx_test::temp_dir root("traced_events_bench");
	trovi inspector;
	const auto events = chain(bench.range(0));
	for(auto _ : bench)
	{
		// A fresh state each time; its making is small beside the events.
		infrastructure_state::parameters params;
		params.root_dir = root.path();
		infrastructure_state state(std::move(params), &inspector, nullptr, nullptr, false);
		for(const auto &evt : events)
		{
			state.load_single_event(evt, false);
		}
	}
	bench.SetItemsProcessed(bench.iterations() * bench.range(0));
	g_log.reset();
}
} // namespace

BENCHMARK(traced_chain)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_MAIN();
