// libFuzzer target of three collector and companion inputs (build and run
// with run_infra_fuzz.sh): the first byte picks the handler, the rest is the
// message. A pushed local state replaces and links the stored objects, host
// metadata is drained into host groups linked to nodes, and a Kubernetes user
// event is filtered, scoped over the graph and sent; nothing may crash or loop.
#include "features/feature_manager.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "k8s_user_events/k8s_user_event_message_handler.h"
#include "test_files.h"
#include "user_event/user_event.h"
#include "vxc_internal.pb.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
// Bounds the work of one input; more only slows each run.
const int c_max_objects = 256;

struct fixture
{
	tvx_test::temp_dir root{"pushed_state_fuzz"};
	trovi inspector;
	std::unique_ptr<infrastructure_state> state;
	std::unique_ptr<k8s_user_event_message_handler> events;

	fixture()
	{
		feature_manager::instance().enable(K8S_STATE_BE_PUSH, true);
		const std::string &dir = root.path();
		infrastructure_state::parameters params;
		params.root_dir = dir;
		params.k8s_cluster_name = "fuzz";
		// Subscribed, so that hosts are matched to nodes; no companion listens.
		state = std::make_unique<infrastructure_state>(std::move(params), &inspector,
		                                               nullptr, nullptr, true);
		state->init("02:42:ac:11:00:02", "");
		events = std::make_unique<k8s_user_event_message_handler>(2000000, dir, nullptr,
		                                                          state.get());
		auto filter = std::make_shared<user_event_filter_t>();
		filter->add(user_event_meta_t(user_event_meta_t::PERMIT_ALL, {"all"}));
		events->subscribe(3600, filter);
	}
};

fixture &get()
{
	static fixture f;
	return f;
}

int objects(const tavrixproto::k8s_state &k8s)
{
	return k8s.namespaces_size() + k8s.jobs_size() + k8s.cronjobs_size() +
	       k8s.daemonsets_size() + k8s.deployments_size() + k8s.hpas_size() +
	       k8s.persistentvolumeclaims_size() + k8s.persistentvolumes_size() +
	       k8s.replica_sets_size() + k8s.controllers_size() + k8s.resourcequotas_size() +
	       k8s.services_size() + k8s.statefulsets_size() + k8s.storage_classes_size();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(size == 0)
	{
		return 0;
	}
	fixture &f = get();
	const int which = data[0] % 3;
	const int len = static_cast<int>(size - 1);
	if(which == 0)
	{
		tavrixproto::k8s_local_state msg;
		if(msg.ParsePartialFromArray(data + 1, len) &&
		   objects(msg.local_kubernetes()) <= c_max_objects)
		{
			f.state->process_k8s_local_state(msg);
		}
	}
	else if(which == 1)
	{
		tavrixproto::orchestrator_events msg;
		if(msg.ParsePartialFromArray(data + 1, len) && msg.events_size() <= c_max_objects)
		{
			f.state->receive_hosts_metadata(msg);
			f.state->refresh_hosts_metadata();
			f.state->make_metadata_message(1);
		}
	}
	else
	{
		vxc_internal::k8s_user_event msg;
		if(msg.ParsePartialFromArray(data + 1, len))
		{
			f.events->handle_event(&msg, f.state.get());
		}
	}
	return 0;
}
