#pragma once

#include "infrastructure_state/infrastructure_state.h"
#include "infrastructure_store/child_link_index.h"
#include "infrastructure_store/infrastructure_store.h"
#include "k8s_store/k8s_namespace_store.h"
#include "k8s_store/k8s_store_manager.h"
#include "persistent_state/persistent_state.h"
#include "tavrix.pb.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>

struct infrastructure_state::reg_scope_t
{
	bool m_host = false;
	bool m_container = false;
	google::protobuf::RepeatedPtrField<tavrixproto::scope_predicate> m_predicates;
	bool m_match = false;
};

/**
 * The members of infrastructure_state that hold schema messages or the
 * stores built on them, apart so that the state's header parses without the
 * schema. Only the state's own sources include this header.
 */
struct infrastructure_state::impl
{
	struct pod_status_count_order
	{
		bool operator()(const tavrixproto::pod_status_count &a,
		                const tavrixproto::pod_status_count &b) const
		{
			return a.status() < b.status();
		}
	};

	impl(k8s_store_manager &&stores, const std::string &backup_dir, uint16_t backup_frequency_s,
	     uint32_t backup_max_age_s)
	    : m_k8s_store_manager(std::move(stores)),
	      m_persistent_state(backup_dir, backup_frequency_s, backup_max_age_s)
	{
		m_state.set_link_index(&m_child_links);
	}

	infrastructure_store m_state;
	std::map<std::string, std::set<tavrixproto::pod_status_count, pod_status_count_order>>
	    m_pod_status_counts;
	// Keeps the duplicate check of a child link flat in the number of children.
	child_link_index m_child_links;
	k8s_namespace_store m_k8s_namespace_store;
	k8s_store_manager m_k8s_store_manager;
	std::map<std::string, reg_scope_t> m_registered_scopes;
	std::deque<tavrixproto::congroup_update_event> m_host_events;
	persistent_state m_persistent_state;
};
