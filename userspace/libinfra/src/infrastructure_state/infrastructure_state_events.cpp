// Applying the update events of the companion, the container manager and the
// host metadata to the store, the links, the object stores and the index.
#include "infrastructure_state/infrastructure_state.h"

#include "infrastructure_state/infrastructure_state_impl.h"
#include "k8s_store/k8s_limits.h"
#include "logging/log_sink.h"

namespace
{
const log_sink s_log(__FILE__, "");

const uint64_t NS_PER_S = 1000000000ULL;
const char CLUSTER_CIDR_KIND[] = "k8s_cluster_cidr";
const char CLUSTER_CIDR_TAG[] = "kubernetes.cluster_cidr";
const char SERVICE_CIDR_TAG[] = "kubernetes.service_cidr";

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

const char *type_name(tavrixproto::congroup_event_type type)
{
	return tavrixproto::congroup_event_type_Name(type).c_str();
}

// Kinds whose repeated ADDED is routine: the local sources report them again.
bool readded_routinely(const std::string &kind)
{
	return kind == k8s_kind::Container || kind == "host" || kind == k8s_kind::Pod;
}
} // namespace

void infrastructure_state::load_single_event(const tavrixproto::congroup_update_event &evt,
                                             bool overwrite)
{
	handle_event(&evt, overwrite);
}

void infrastructure_state::handle_event(const tavrixproto::congroup_update_event *evt,
                                        bool overwrite)
{
	const congroup_key key(evt->object().uid().kind(), evt->object().uid().id());
	const char *kind = key.first.c_str();
	const char *id = key.second.c_str();
	const char *type = type_name(evt->type());
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: Handling %s event with uid <%s,%s>", type, kind, id);
	}
	if(key.first == CLUSTER_CIDR_KIND)
	{
		handle_cluster_cidr(evt->object());
		return;
	}
	m_impl->m_k8s_namespace_store.handle_event(*evt);

	if(m_impl->m_state.has(key))
	{
		switch(evt->type())
		{
		case tavrixproto::REMOVED:
			if(m_pending_removals.count(key) != 0)
			{
				if(debug())
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "infra_state: Ignoring request to delete an "
					          "already marked for "
					          "deletion container group <%s,%s>",
					          kind, id);
				}
				break;
			}
			print_obj(key);
			m_impl->m_k8s_store_manager.handle_delete(key, m_impl->m_state);
			m_pending_removals[key] =
			    m_refresh_schedule.m_now_ns + c_congroup_ttl_s.get_value() * NS_PER_S;
			if(debug())
			{
				s_log.log(
				    Poco::Message::PRIO_DEBUG, __LINE__,
				    "infra_state: container_group <%s,%s> marked for removal.",
				    kind, id);
			}
			break;
		case tavrixproto::UPDATED:
			m_pending_removals.erase(key);
			m_update_handler(evt);
			print_obj(key);
			break;
		case tavrixproto::ADDED:
			if(overwrite)
			{
				if(debug())
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "infra_state: Overwrite container group <%s,%s>",
					          kind, id);
				}
				add(key, evt->object());
				print_obj(key);
			}
			else if(readded_routinely(key.first))
			{
				if(debug())
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "infra_state: Not adding container_group <%s,%s> "
					          "because it's "
					          "already present.",
					          kind, id);
				}
			}
			else
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "infra_state: Cannot add container_group <%s,%s> because "
				          "it's already "
				          "present.",
				          kind, id);
			}
			break;
		}
	}
	else if(evt->type() == tavrixproto::REMOVED)
	{
		if(debug())
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "infra_state: Ignoring request to delete non-existent container group "
			    "<%s,%s>",
			    kind, id);
		}
	}
	else
	{
		if(evt->type() == tavrixproto::UPDATED)
		{
			s_log.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "infra_state: Got request to update container_group <%s,%s> which does "
			    "not exist. Handle as a ADD event",
			    kind, id);
		}
		add(key, evt->object());
		connect_to_namespace(key);
		m_impl->m_k8s_store_manager.handle_add(key, m_impl->m_state);
		if(key.first == k8s_kind::Namespace)
		{
			connect_orphans();
		}
		connect(key);
		print_obj(key);
	}

	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: %s event with uid <%s,%s> handled. Current state size: %ld",
		          type, kind, id, static_cast<long>(m_impl->m_state.size()));
	}
	print_changed(key);
}

void infrastructure_state::purge_tags_and_copy(tavrixproto::container_group &dst,
                                               const tavrixproto::container_group &src)
{
	dst.CopyFrom(src);
	if(m_k8s_limits)
	{
		m_k8s_limits->purge_tags(dst);
	}
}

void infrastructure_state::add(const congroup_key &key, const tavrixproto::container_group &cg)
{
	store_copy(key, cg);
	catch_our_k8s_limits(key, cg);
}

void infrastructure_state::store_copy(const congroup_key &key,
                                      const tavrixproto::container_group &cg)
{
	auto guard = m_impl->m_state.add_or_get_write(key);
	purge_tags_and_copy(*guard, cg);
	// The copy replaced the group's children, whatever their count.
	m_impl->m_child_links.forget(key);
	add_ip_mappings(*guard);
}

void infrastructure_state::catch_our_k8s_limits(const congroup_key &key,
                                                const tavrixproto::container_group &cg)
{
	if(m_our_k8s_limits.imported() || key.first != k8s_kind::Pod)
	{
		return;
	}
	for(const auto &container : cg.k8s_object().pod().pod_status().containers())
	{
		if(container.id() == m_our_container_id)
		{
			m_our_k8s_limits.import_k8s_limits(container);
			// Its periodic log starts: the next event refreshes.
			m_refresh_schedule.close();
			return;
		}
	}
}

void infrastructure_state::handle_update_event_thin_corvell(
    const tavrixproto::congroup_update_event *evt)
{
	const congroup_key key(evt->object().uid().kind(), evt->object().uid().id());
	replace_and_connect(key, evt->object(), true);
}

void infrastructure_state::replace_and_connect(const congroup_key &key,
                                               const tavrixproto::container_group &cg,
                                               bool update_stores)
{
	remove(key, true);
	store_copy(key, cg);
	if(update_stores)
	{
		m_impl->m_k8s_store_manager.handle_update(key, m_impl->m_state);
	}
	connect_to_namespace(key);
	connect(key);
}

void infrastructure_state::handle_update_event_no_thin_corvell(
    const tavrixproto::congroup_update_event *evt)
{
	const tavrixproto::container_group &cg = evt->object();
	const congroup_key key(cg.uid().kind(), cg.uid().id());
	if(cg.parents_size() > 0 || cg.children_size() > 0 || cg.ports_size() > 0)
	{
		if(debug())
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "infra_state: UPDATED event will change relationships, remove the "
			    "container group then connect it again");
		}
		replace_and_connect(key, cg, false);
		return;
	}

	auto guard = m_impl->m_state.get_write(key);
	if(!guard)
	{
		return;
	}
	remove_ip_mappings(*guard);
	if(debug())
	{
		s_log.log(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "infra_state: UPDATED event will not change relationships, just update the "
		    "metadata");
	}
	*guard->mutable_tags() = cg.tags();
	if(m_k8s_limits)
	{
		m_k8s_limits->purge_tags(*guard);
	}
	*guard->mutable_internal_tags() = cg.internal_tags();
	*guard->mutable_ip_addresses() = cg.ip_addresses();
	*guard->mutable_metrics() = cg.metrics();
	*guard->mutable_k8s_object() = cg.k8s_object();
	add_ip_mappings(*guard);
}

void infrastructure_state::handle_cluster_cidr(const tavrixproto::container_group &cg)
{
	if(!m_cluster_cidr.empty() && !m_service_cidr.empty())
	{
		return;
	}
	adopt_cidr(cg, CLUSTER_CIDR_TAG, "cluster_cidr", m_cluster_cidr);
	adopt_cidr(cg, SERVICE_CIDR_TAG, "service_cidr", m_service_cidr);
}

void infrastructure_state::adopt_cidr(const tavrixproto::container_group &cg, const char *tag,
                                      const char *name, std::string &range)
{
	const auto &tags = cg.internal_tags();
	const auto found = tags.find(tag);
	if(found == tags.end())
	{
		return;
	}
	range = found->second;
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "infra_state: discovered %s (%s)",
		          name, range.c_str());
	}
}
