// libFuzzer target of the companion's batches (build and run with
// run_infra_fuzz.sh): any bytes that parse as a batch are applied as update
// events, then every stored group is walked up for a scope match (a few also
// for their ancestors) and removed for good, so links, orphans, the address index and cycles in
// received data are all exercised; nothing may crash or loop. The first two bytes choose a shape
// that the batch's first event is grown into (a chain sent leaves or parents first, a cycle, a
// parent with many children) and its size, so that deep and wide graphs are reached without
// megabytes of input. The process logs at info, as the agent does by default, into a channel that
// drops the lines: without a logger every sink would pass trace and debug, and their dumps, not the
// state, would be fuzzed.
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "logging/common_logger.h"
#include "test_files.h"
#include "vxc_internal.pb.h"

#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Deep and wide enough for the costs that grow with a graph's size to show.
const int c_max_events = 4096;
// Groups whose ancestors are asked after a batch.
const size_t c_ancestor_queries = 64;

size_t s_parsed = 0;

enum shape : uint8_t
{
	as_sent,
	chain_leaves_first,
	chain_parents_first,
	cycle,
	wide,
	shapes
};

// The template event as member i of the shape, linked to its neighbours.
tavrixproto::congroup_update_event member(const tavrixproto::congroup_update_event &model,
                                          shape how, int i, int count)
{
	tavrixproto::congroup_update_event evt = model;
	tavrixproto::container_group &cg = *evt.mutable_object();
	const std::string kind = cg.uid().kind();
	const std::string base = cg.uid().id();
	auto id_of = [&base](int n) { return base + "-" + std::to_string(n); };
	cg.mutable_uid()->set_id(id_of(i));
	int parent = -1;
	if(how == cycle)
	{
		parent = (i + 1) % count;
	}
	else if(how == wide)
	{
		parent = i == 0 ? -1 : 0;
	}
	else if(i + 1 < count)
	{
		parent = i + 1;
	}
	if(parent >= 0)
	{
		tavrixproto::congroup_uid *link = cg.add_parents();
		link->set_kind(kind);
		link->set_id(id_of(parent));
	}
	return evt;
}

// The events to apply: the batch as sent, or its first event grown into the shape.
std::vector<tavrixproto::congroup_update_event>
grown(const vxc_internal::array_congroup_update_event &batch, shape how, int count)
{
	std::vector<tavrixproto::congroup_update_event> events(batch.events().begin(),
	                                                       batch.events().end());
	if(how == as_sent || batch.events().empty())
	{
		return events;
	}
	events.clear();
	for(int n = 0; n < count; n++)
	{
		const int i = how == chain_parents_first ? count - 1 - n : n;
		events.push_back(member(batch.events(0), how, i, count));
	}
	return events;
}

infrastructure_state &state()
{
	static trovi inspector;
	// Declared before the state, which may write into it until it goes.
	static const tvx_test::temp_dir root("update_events_fuzz");
	static std::unique_ptr<infrastructure_state> s;
	if(!s)
	{
		infrastructure_state::parameters params;
		params.root_dir = root.path();
		s = std::make_unique<infrastructure_state>(std::move(params), &inspector, nullptr,
		                                           nullptr, false);
	}
	return *s;
}
} // namespace

extern "C" size_t fuzz_inputs_parsed()
{
	return s_parsed;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	Poco::Logger &logger = Poco::Logger::get("update_events_fuzz");
	logger.setChannel(new Poco::NullChannel());
	logger.setLevel(Poco::Message::PRIO_INFORMATION);
	g_log =
	    std::make_unique<common_logger>(&logger, nullptr, Poco::Message::PRIO_INFORMATION, -1,
	                                    std::vector<std::string>(), std::vector<std::string>());
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(size < 2)
	{
		return 0;
	}
	const shape how = static_cast<shape>(data[0] % shapes);
	const int count = 1 + data[1] * (c_max_events / 256);
	vxc_internal::array_congroup_update_event batch;
	if(!batch.ParseFromArray(data + 2, static_cast<int>(size - 2)) ||
	   batch.events_size() > c_max_events)
	{
		return 0;
	}
	++s_parsed;
	infrastructure_state &s = state();
	uint64_t ts = 1000000000ULL;
	for(const auto &evt : grown(batch, how, count))
	{
		s.load_single_event(evt, false);
		s.refresh(ts += 1000000000ULL);
	}

	google::protobuf::RepeatedPtrField<tavrixproto::scope_predicate> scope;
	tavrixproto::scope_predicate *p = scope.Add();
	p->set_key("kubernetes.namespace.name");
	p->set_op(tavrixproto::EQ);
	p->add_values("prod");
	std::vector<congroup_key> keys;
	s.store().visit([&keys](const tavrixproto::container_group &cg)
	                { keys.emplace_back(cg.uid().kind(), cg.uid().id()); });
	for(size_t i = 0; i < keys.size(); i++)
	{
		s.match_scope(keys[i], scope);
		// Each answer holds every ancestor: asked of every member of a chain,
		// the answers alone would be the square of its depth.
		if(i < c_ancestor_queries)
		{
			s.ancestors(keys[i]);
		}
	}
	for(const auto &key : keys)
	{
		s.remove(key, false);
	}
	s.reset();
	return 0;
}
