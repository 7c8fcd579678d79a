// libFuzzer target of the companion's batches (build and run with
// run_infra_fuzz.sh): any bytes that parse as a batch are applied as update
// events, then every stored group is walked up for a scope match and removed
// for good, so links, orphans, the address index and cycles in received data
// are all exercised; nothing may crash or loop.
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "vxc_internal.pb.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Enough events for links between them; more only slows each run.
const int c_max_events = 64;

infrastructure_state &state()
{
	static trovi inspector;
	static std::unique_ptr<infrastructure_state> s;
	if(!s)
	{
		char root[] = "/tmp/update_events_fuzz.XXXXXX";
		infrastructure_state::parameters params;
		params.root_dir = mkdtemp(root) != nullptr ? root : "/tmp";
		s = std::make_unique<infrastructure_state>(std::move(params), &inspector, nullptr,
		                                           nullptr, false);
	}
	return *s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vxc_internal::array_congroup_update_event batch;
	if(!batch.ParseFromArray(data, static_cast<int>(size)) ||
	   batch.events_size() > c_max_events)
	{
		return 0;
	}
	infrastructure_state &s = state();
	uint64_t ts = 1000000000ULL;
	for(const auto &evt : batch.events())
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
	for(const auto &key : keys)
	{
		s.match_scope(key, scope);
		s.update_parent_child_links(key);
	}
	for(const auto &key : keys)
	{
		s.remove(key, false);
	}
	s.reset();
	return 0;
}
