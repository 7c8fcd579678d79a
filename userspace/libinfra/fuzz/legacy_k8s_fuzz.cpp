// libFuzzer target of the legacy Kubernetes paths (build and run with
// run_infra_fuzz.sh). The first byte picks the input: even, the rest is a
// filtered node document for a fresh delegator, which applies it or refuses
// it without an exception and keeps only entries with addresses; odd, the rest
// is a container group exported as every legacy kind, global and local.
#include "delegation/k8s_delegator.h"
#include "legacy_k8s/legacy_k8s_protobuf.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace tavrixproto;

namespace
{
void delegate(const char *begin, const char *end)
{
	Json::CharReaderBuilder builder;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	Json::Value document;
	std::string error;
	if(!reader->parse(begin, end, &document, &error))
	{
		return;
	}
	// A fresh delegator per input, so that every run is reproducible.
	k8s_delegator delegator(nullptr, "http://127.0.0.1:1", 3, "1.1", nullptr, nullptr);
	delegator.handle_component(document, nullptr);
	for(const auto &entry : delegator.nodes())
	{
		if(entry.second.empty())
		{
			abort();
		}
	}
	delegator.is_delegated(false, false);
}

template <typename T> void export_kind(const container_group &group, bool global)
{
	T message;
	legacy_k8s::export_k8s_object<T>({}, group, &message, global);
	if(message.common().uid() != group.uid().id())
	{
		abort();
	}
}

void export_group(const char *begin, const char *end)
{
	container_group group;
	if(!group.ParseFromArray(begin, static_cast<int>(end - begin)))
	{
		return;
	}
	for(const bool global : {true, false})
	{
		legacy_k8s::c_k8s_send_all_containers.set(global);
		export_kind<k8s_job>(group, global);
		export_kind<k8s_cronjob>(group, global);
		export_kind<k8s_daemonset>(group, global);
		export_kind<k8s_deployment>(group, global);
		export_kind<k8s_hpa>(group, global);
		export_kind<k8s_node>(group, global);
		export_kind<k8s_persistentvolumeclaim>(group, global);
		export_kind<k8s_persistentvolume>(group, global);
		export_kind<k8s_pod>(group, global);
		export_kind<k8s_replica_set>(group, global);
		export_kind<k8s_replication_controller>(group, global);
		export_kind<k8s_resourcequota>(group, global);
		export_kind<k8s_statefulset>(group, global);
		export_kind<k8s_storage_class>(group, global);
		pod_status_count count;
		legacy_k8s::export_k8s_object<pod_status_count>({}, group, &count, global);
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(size == 0)
	{
		return 0;
	}
	const char *begin = reinterpret_cast<const char *>(data) + 1;
	const char *end = reinterpret_cast<const char *>(data) + size;
	if(data[0] % 2 == 0)
	{
		delegate(begin, end);
	}
	else
	{
		export_group(begin, end);
	}
	return 0;
}
