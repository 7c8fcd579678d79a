/*
 * Turns container groups into legacy Kubernetes messages and a common block back into a group. An
 * export runs in a fixed order: fill_common writes uid, name, labels, namespace and parents, the
 * kind's setter table stores the metrics, and enrich adds what the group's Kubernetes object or
 * status tags hold. Overload resolution on the message type picks the enrichment, and only pods
 * distinguish the global from the local state. The rate limiters for ignored tags and dropped
 * metrics are state that outlives a call.
 */
#include "legacy_k8s/legacy_k8s_protobuf.h"

#include "infrastructure_state/infrastructure_state.h"
#include "infrastructure_store/k8s_kind.h"
#include "legacy_k8s/double_to_integer.h"
#include "legacy_k8s/k8s_resource.h"
#include "legacy_k8s/ratelimit.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "utils/trovi_strings.h"
#include "utils/trovi_utils.h"

using namespace tavrixproto;

namespace legacy_k8s
{
type_config<bool> c_k8s_send_all_containers(false, "Send all containers in k8s_pod",
                                            "k8s_send_containers", "", "");

namespace
{
const log_sink s_log(__FILE__, "");

// No leading dot in these two, since the kind's prefix already ends in one.
const std::string c_name_suffix = "name";
const std::string c_label_suffix = "label.";
const std::string c_pod_status_count_tag = "kubernetes.podstatuscounter.label.status";
const std::string c_pod_status_count_metric = "kubernetes.podstatuscounter.count";

// Tags come from the orchestrator: logged escaped and cut to this many bytes.
const size_t c_shown_tag_bytes = 256;

std::string shown(const std::string &text)
{
	return trovi_utils::escape_control(text, c_shown_tag_bytes);
}

// One notice per key every 600 s.
const uint64_t c_notice_interval_ns = 600000000000ULL;

keyed_ratelimit &ignored_tags()
{
	// One limiter serves all kinds: a tag key noted for one kind stays quiet for the others until
	// its interval has passed. Dropped metrics, in contrast, are limited per kind.
	static keyed_ratelimit s_limits(1, c_notice_interval_ns);
	return s_limits;
}

bool starts_with(const std::string &text, const std::string &prefix)
{
	// compare clamps the range to the text's length, so a text shorter than the prefix is simply
	// unequal: "lab" does not start with "label.". An empty prefix matches everything.
	return text.compare(0, prefix.size(), prefix) == 0;
}

void add_parent(k8s_common *common, const std::string &kind, const std::string &id)
{
	// A namespace parent is the object's namespace, never a parent pair.
	if(kind == k8s_kind::Namespace)
	{
		// A single field, so with several namespace parents the last one visited stays.
		common->set_namespace_(id);
		return;
	}
	k8s_pair *pair = common->add_parents();
	pair->set_key(kind);
	pair->set_value(id);
}

// Kinds without an enrichment.
template <typename T> void enrich(const container_group &, T *, bool) {}

// For an exact match a non-template overload wins over the empty template above. These overloads
// must stay ahead of export_k8s_object: one declared after it would not be found from there, and
// the kind would silently get the empty enrichment.
void enrich(const container_group &group, k8s_persistentvolume *message, bool)
{
	enrich_k8s_common(group, message);
}
void enrich(const container_group &group, k8s_persistentvolumeclaim *message, bool)
{
	enrich_k8s_common(group, message);
}
void enrich(const container_group &group, k8s_storage_class *message, bool)
{
	enrich_k8s_common(group, message);
}
void enrich(const container_group &group, k8s_cronjob *message, bool)
{
	enrich_k8s_common(group, message);
}
void enrich(const container_group &group, k8s_pod *message, bool global)
{
	enrich_k8s_common(group, message);
	if(global)
	{
		enrich_k8s_global(group, message);
	}
	else
	{
		enrich_k8s_local(group, message);
	}
}

const k8s_pod &source_pod(const container_group &group)
{
	// Both branches yield a reference, so nothing is copied; the result must not outlive the
	// group. A group holding another kind of object gives an empty pod, hence no containers.
	return group.k8s_object().type_list_case() == k8s_type::kPod ? group.k8s_object().pod()
	                                                             : k8s_pod::default_instance();
}

// The pod's containers for the collector: whole with send_all, else only the
// waiting and terminated ones without their figures.
void add_containers(const container_group &group, k8s_pod *message, bool send_all)
{
	if(!group.has_k8s_object())
	{
		return;
	}
	const k8s_pod &source = source_pod(group);
	for(const k8s_container_status_details &container : source.pod_status().containers())
	{
		// With one running, one waiting and one terminated container, send_all copies three and
		// the other mode two. mutable_pod_status is called only when there is something to add, so
		// this function does not create an empty status.
		if(send_all)
		{
			*message->mutable_pod_status()->add_containers() = container;
			continue;
		}
		if(container.status() != "waiting" && container.status() != "terminated")
		{
			continue;
		}
		k8s_container_status_details *copy =
		    message->mutable_pod_status()->add_containers();
		*copy = container;
		// The container is copied whole and then trimmed, so a field newly added to the message is
		// sent in this mode too unless it is cleared here.
		copy->clear_last_terminated_reason();
		copy->clear_status_ready();
		copy->clear_restart_count();
		copy->clear_requests_cpu_cores();
		copy->clear_limits_cpu_cores();
		copy->clear_requests_mem_bytes();
		copy->clear_limits_mem_bytes();
	}
	if(send_all)
	{
		for(const k8s_container_status_details &container :
		    source.pod_status().init_containers())
		{
			*message->mutable_pod_status()->add_init_containers() = container;
		}
	}
}
} // namespace

void fill_common(const parent_set &parents, const container_group &group, k8s_common *common,
                 const std::string &tag_prefix)
{
	const congroup_uid &uid = group.uid();
	common->set_uid(uid.id());
	if(!tag_prefix.empty())
	{
		// With the prefix "x.", the tag "x.name" becomes the name and "x.label.app" = "web" the
		// label app = web, the first 8 characters being cut off. Other tags are not exported.
		const std::string name_key = tag_prefix + c_name_suffix;
		const std::string label_prefix = tag_prefix + c_label_suffix;
		for(const auto &tag : group.tags())
		{
			if(tag.first == name_key)
			{
				common->set_name(tag.second);
			}
			else if(starts_with(tag.first, label_prefix))
			{
				k8s_pair *label = common->add_labels();
				label->set_key(tag.first.substr(label_prefix.size()));
				label->set_value(tag.second);
			}
			// The window is used up whether or not the notice priority is on.
			else if(ignored_tags().allows(tag.first,
			                              trovi_utils::get_current_time_ns()) &&
			        s_log.is_enabled(Poco::Message::PRIO_NOTICE))
			{
				// The temporary strings behind the c_str() pointers live until the end of this
				// statement, which covers the call.
				s_log.log(Poco::Message::PRIO_NOTICE, __LINE__,
				          "ignoring tag <%s> = <%s> for %s %s",
				          shown(tag.first).c_str(), shown(tag.second).c_str(),
				          shown(uid.kind()).c_str(), shown(uid.id()).c_str());
			}
		}
	}
	// A namespace is its own namespace.
	if(uid.kind() == k8s_kind::Namespace)
	{
		// Has to come after the tag loop, which sets the name read here.
		common->set_namespace_(common->name());
	}
	if(!parents.empty())
	{
		// Given parents replace the group's own entirely; the two sets are not merged.
		for(const congroup_key &parent : parents)
		{
			add_parent(common, parent.first, parent.second);
		}
		return;
	}
	for(const congroup_uid &parent : group.parents())
	{
		add_parent(common, parent.kind(), parent.id());
	}
}

void from_common(const std::string &kind, const k8s_common &common, container_group &group,
                 const std::string &tag_prefix)
{
	group.mutable_uid()->set_kind(kind);
	group.mutable_uid()->set_id(common.uid());
	if(!tag_prefix.empty())
	{
		auto &tags = *group.mutable_tags();
		if(common.has_name())
		{
			// Assignment through the map overwrites a tag already present under this key; of
			// several labels with the same key the last one stays.
			tags[tag_prefix + c_name_suffix] = common.name();
		}
		for(const k8s_pair &label : common.labels())
		{
			tags[tag_prefix + c_label_suffix + label.key()] = label.value();
		}
	}
	// fill_common gives a namespace its own name as namespace; without this exception it would
	// come back as its own parent.
	if(kind != k8s_kind::Namespace && common.has_namespace_())
	{
		congroup_uid *parent = group.add_parents();
		parent->set_kind(k8s_kind::Namespace);
		parent->set_id(common.namespace_());
	}
	// Parents are appended without a check for duplicates, so a second call on the same group adds
	// them again.
	for(const k8s_pair &pair : common.parents())
	{
		congroup_uid *parent = group.add_parents();
		parent->set_kind(pair.key());
		parent->set_id(pair.value());
	}
}

void set_namespace(k8s_common *common, const std::unordered_map<std::string, std::string> &names)
{
	// An id missing from names stays as it is.
	const auto found = names.find(common->namespace_());
	if(found != names.end())
	{
		common->set_namespace_(found->second);
	}
}

template <typename T>
void export_k8s_object(const parent_set &parents, const container_group &group, T *message,
                       bool global)
{
	// One map per kind, made on first use (the initialisation is thread-safe).
	static keyed_ratelimit s_dropped_metrics(1, c_notice_interval_ns);
	// Labels and parents are appended, so message must be fresh or they would appear twice.
	fill_common(parents, group, message->mutable_common(), K8sResource<T>::tag_prefix);
	const auto &table = K8sResource<T>::metrics;
	for(const app_metric &metric : group.metrics())
	{
		// The limiter is consulted only for names the table lacks, so known metrics use up no
		// window.
		const auto setter = table.find(metric.name());
		if(setter != table.end())
		{
			setter->second(message, metric.value());
		}
		else if(s_dropped_metrics.allows(metric.name(), trovi_utils::get_current_time_ns()))
		{
			g_logger.format(trovi_logger::SEV_NOTICE, "Dropping metric %s=%lf from %s",
			                metric.name().c_str(), metric.value(),
			                message->common().name().c_str());
		}
	}
	// Comes last because an enrichment may overwrite earlier values: the cronjob one replaces
	// whatever the setters stored.
	enrich(group, message, global);
}

template <>
void export_k8s_object<pod_status_count>(const parent_set &, const container_group &group,
                                         pod_status_count *message, bool)
{
	// Without the tag the status stays unset.
	const auto status = group.tags().find(c_pod_status_count_tag);
	if(status != group.tags().end())
	{
		message->set_status(status->second);
	}
	for(const app_metric &metric : group.metrics())
	{
		if(metric.name() == c_pod_status_count_metric)
		{
			message->set_count(double_to_integer<uint64_t>(metric.value()));
			// Only the first metric with the counter's name counts.
			break;
		}
	}
}

void enrich_k8s_common(const container_group &group, k8s_persistentvolume *message)
{
	// Fields are copied one by one, which keeps the common block and metrics already in message.
	// If the group carries no volume object, protobuf returns a default instance, and claim_ref
	// and status are still created.
	const k8s_persistentvolume &source = group.k8s_object().pv();
	k8s_common *claim = message->mutable_claim_ref();
	claim->set_uid(source.claim_ref().uid());
	claim->set_name(source.claim_ref().name());
	claim->set_namespace_(source.claim_ref().namespace_());
	message->mutable_status()->set_phase(source.status().phase());
}

void enrich_k8s_common(const container_group &group, k8s_storage_class *message)
{
	const k8s_storage_class &source = group.k8s_object().sc();
	message->set_created(source.created());
	message->set_provisioner(source.provisioner());
	message->set_reclaim_policy(source.reclaim_policy());
	message->set_volume_binding_mode(source.volume_binding_mode());
}

void enrich_k8s_common(const container_group &group, k8s_cronjob *message)
{
	// The object replaces every field but the common block built from the tags.
	k8s_common common;
	// Swap parks the block in a local while the assignment overwrites the message; the second Swap
	// puts it back, and the object's own common block is discarded with the local.
	common.Swap(message->mutable_common());
	*message = group.k8s_object().cj();
	message->mutable_common()->Swap(&common);
}

void enrich_k8s_common(const container_group &group, k8s_persistentvolumeclaim *message)
{
	// Conditions and access modes are assigned, not appended, so they replace what message held.
	const k8s_persistentvolumeclaim &source = group.k8s_object().pvc();
	message->mutable_status()->set_phase(source.status().phase());
	*message->mutable_status()->mutable_conditions() = source.status().conditions();
	*message->mutable_access_modes() = source.access_modes();
}

void enrich_k8s_common(const container_group &group, k8s_pod *message)
{
	// The reason and the unschedulable mark are read from the internal tags, the phase from the
	// ordinary ones. A missing tag leaves its field unset.
	const auto &internal = group.internal_tags();
	const auto reason = internal.find(infrastructure_state::POD_STATUS_REASON_TAG);
	if(reason != internal.end())
	{
		message->mutable_pod_status()->set_reason(reason->second);
	}
	const auto phase = group.tags().find(infrastructure_state::POD_STATUS_PHASE_TAG);
	if(phase != group.tags().end())
	{
		message->mutable_pod_status()->set_phase(phase->second);
	}
	const auto unschedulable = internal.find(infrastructure_state::UNSCHEDULABLE_TAG);
	// Only the exact text "true" sets the flag; any other value leaves the field untouched.
	if(unschedulable != internal.end() && unschedulable->second == "true")
	{
		message->mutable_pod_status()->set_unschedulable(true);
	}
	*message->mutable_volumes() = group.k8s_object().pod().volumes();
}

template <> void enrich_k8s_global<k8s_pod>(const container_group &group, k8s_pod *message)
{
	add_containers(group, message, c_k8s_send_all_containers.get_value());
}

template <> void enrich_k8s_local<k8s_pod>(const container_group &group, k8s_pod *message)
{
	// The local state ignores the setting: it gets only waiting and terminated containers, and no
	// init containers.
	add_containers(group, message, false);
}

// The template's body is visible only in this file, so other files link against these
// instantiations. A new kind needs a line here, the matching extern declaration in the header, and
// a prefix and setter table. pod_status_count is absent because its full specialisation is already
// an ordinary function.
template void export_k8s_object(const parent_set &, const container_group &, k8s_job *, bool);
template void export_k8s_object(const parent_set &, const container_group &, k8s_cronjob *, bool);
template void export_k8s_object(const parent_set &, const container_group &, k8s_daemonset *, bool);
template void export_k8s_object(const parent_set &, const container_group &, k8s_deployment *,
                                bool);
template void export_k8s_object(const parent_set &, const container_group &, k8s_hpa *, bool);
template void export_k8s_object(const parent_set &, const container_group &, k8s_node *, bool);
template void export_k8s_object(const parent_set &, const container_group &,
                                k8s_persistentvolumeclaim *, bool);
template void export_k8s_object(const parent_set &, const container_group &, k8s_persistentvolume *,
                                bool);
template void export_k8s_object(const parent_set &, const container_group &, k8s_pod *, bool);
template void export_k8s_object(const parent_set &, const container_group &, k8s_replica_set *,
                                bool);
template void export_k8s_object(const parent_set &, const container_group &,
                                k8s_replication_controller *, bool);
template void export_k8s_object(const parent_set &, const container_group &, k8s_resourcequota *,
                                bool);
template void export_k8s_object(const parent_set &, const container_group &, k8s_statefulset *,
                                bool);
template void export_k8s_object(const parent_set &, const container_group &, k8s_storage_class *,
                                bool);
} // namespace legacy_k8s
