/*
 * Collects one report window's communications and cluster objects and writes them into the
 * outgoing protobuf message. Communications are merged under a tuple without client port, and only
 * what the stored entry lacks is filled in; an object is copied once per uid. Serializing also
 * changes the stored entries: it marks self-local communications and gives cron jobs their job
 * uids. Egresses have to be serialized before ingresses, because an ingress may depend on the mark
 * of its egress. The tables keep their content until clear is called.
 */
#include "security/secure_netsec_obj.h"

#include "string_utils/string_utils.h"

type_config<bool> k8s_cluster_communication::c_network_topology_skip_host_activity(
    true, "Skip network communication where at least one of the endpoint IP belongs to a host",
    "network_topology", "skip_host_activity", "");

namespace
{
template <typename T>
bool store_once(k8s_cluster_communication::uid_table<T> &table, const std::string &uid,
                const T &message)
{
	if(table.find(uid) != table.end())
	{
		return false;
	}
	table.emplace(uid, std::make_unique<T>(message));
	return true;
}

// Appends to out without clearing it, in the hash table's order, which is not fixed.
template <typename T, typename Out>
void copy_all(const k8s_cluster_communication::uid_table<T> &table, Out *out)
{
	for(const auto &entry : table)
	{
		*out->Add() = *entry.second;
	}
}
} // namespace

bool k8s_cluster_communication::insert_or_update_communication(comm_table &table, morv_ipv4_tuple t,
                                                               const k8s_communication &comm)
{
	const uint16_t client_port = t.sport;
	t.sport = 0;
	const auto it = table.find(t);
	if(it == table.end())
	{
		// The copy brings the caller's m_client_ports along, so the caller must have put t.sport
		// in there; only the merge below inserts the port itself.
		table.emplace(t, std::make_unique<k8s_communication>(comm));
		return true;
	}
	k8s_communication &stored = *it->second;
	stored.m_client_ports.insert(client_port);
	// Each value is taken only while its flag is unset, and value and flag change together. An
	// entry with a client command but no server owner gains the owner uid from a later connection
	// and keeps its command.
	if(!stored.m_client_command && comm.m_client_command)
	{
		stored.m_msg.set_client_comm(comm.m_msg.client_comm());
		stored.m_client_command = true;
	}
	if(!stored.m_client_owner && comm.m_client_owner)
	{
		stored.m_msg.set_client_owner_uid(comm.m_msg.client_owner_uid());
		stored.m_client_owner = true;
	}
	if(!stored.m_server_command && comm.m_server_command)
	{
		stored.m_msg.set_server_comm(comm.m_msg.server_comm());
		stored.m_server_command = true;
	}
	if(!stored.m_server_owner && comm.m_server_owner)
	{
		stored.m_msg.set_server_owner_uid(comm.m_msg.server_owner_uid());
		stored.m_server_owner = true;
	}
	return false;
}

bool k8s_cluster_communication::add_endpoint(const std::string &uid, secure::K8SEndpoint &ep)
{
	return store_once(m_endpoints, uid, ep);
}

bool k8s_cluster_communication::add_service(const std::string &uid, secure::K8SService &svc)
{
	return store_once(m_services, uid, svc);
}

bool k8s_cluster_communication::add_namespace(const std::string &uid, secure::K8SNamespace &ns)
{
	return store_once(m_namespaces, uid, ns);
}

bool k8s_cluster_communication::add_knp(const std::string &uid, secure::K8SNetworkPolicy &knp)
{
	return store_once(m_knps, uid, knp);
}

bool k8s_cluster_communication::add_cronjob(const std::string &uid, secure::K8SCronJob &cj)
{
	return store_once(m_cronjobs, uid, cj);
}

// Repeated job uids collapse in the set. The cron job itself need not be stored yet, since the two
// tables are joined by uid in serialize_cronjob_jobs.
void k8s_cluster_communication::add_job_to_cronjob(const std::string &cronjob_uid,
                                                   const std::string &job_uid)
{
	auto &jobs = m_cronjob_jobs[cronjob_uid];
	if(!jobs)
	{
		jobs = std::make_unique<std::set<std::string>>();
	}
	jobs->insert(job_uid);
}

bool k8s_cluster_communication::validate_self_local(k8s_communication *comm) const
{
	if(comm->m_key.sip != comm->m_key.dip)
	{
		return false;
	}
	// A local client end settles it; an entry with only the server end local needs the egress of
	// the same key to be marked already.
	return comm->m_client_side ||
	       (comm->m_server_side && validate_self_local_egresses(comm->m_key));
}

bool k8s_cluster_communication::validate_self_local_egresses(morv_ipv4_tuple t) const
{
	t.dip = t.sip;
	t.sport = 0;
	const auto it = m_egresses.find(t);
	return it != m_egresses.end() && it->second->m_msg.is_self_local();
}

void k8s_cluster_communication::serialize_communications(const comm_table &table,
                                                         comm_list *out) const
{
	const bool skip_hosts = c_network_topology_skip_host_activity.get_value();
	for(const auto &entry : table)
	{
		k8s_communication &comm = *entry.second;
		// Marking comes before the host-activity skip, so an egress left out of the report still
		// carries the mark its ingress looks for. The const table protects only the pointers,
		// which is why the stored entry can be changed.
		if(validate_self_local(&comm))
		{
			comm.m_msg.set_is_self_local(true);
		}
		if(skip_hosts && comm.m_host_activity)
		{
			continue;
		}
		comm.serialize_protobuf(out->Add());
	}
}

void k8s_cluster_communication::serialize_protobuf(secure::K8SClusterCommunication *&cc)
{
	serialize_communications(m_egresses, cc->mutable_egresses());
	serialize_communications(m_ingresses, cc->mutable_ingresses());
	copy_all(m_pod_owners, cc->mutable_pod_owners());
	copy_all(m_endpoints, cc->mutable_endpoints());
	copy_all(m_namespaces, cc->mutable_namespaces());
	copy_all(m_services, cc->mutable_services());
	copy_all(m_knps, cc->mutable_knps());
	// Has to run before m_cronjobs is copied, or the report would lack the job uids and include
	// cron jobs without jobs.
	serialize_cronjob_jobs();
	copy_all(m_cronjobs, cc->mutable_cronjobs());
}

void k8s_cluster_communication::serialize_protobuf_v2(secure::K8SClusterCommunication *&cc)
{
	copy_all(m_endpoints, cc->mutable_endpoints());
	copy_all(m_namespaces, cc->mutable_namespaces());
	copy_all(m_services, cc->mutable_services());
	copy_all(m_knps, cc->mutable_knps());
}

void k8s_cluster_communication::serialize_cronjob_jobs()
{
	for(const auto &entry : m_cronjob_jobs)
	{
		const auto cronjob = m_cronjobs.find(entry.first);
		if(cronjob == m_cronjobs.end())
		{
			continue;
		}
		auto *uids = cronjob->second->mutable_job_uids();
		// Lets a repeated call rebuild the list instead of doubling it.
		uids->Clear();
		for(const std::string &uid : *entry.second)
		{
			// A job's uid is a group text, never checked as UTF-8.
			uids->Add()->assign(string_utils::to_valid_utf8(uid));
		}
	}
	// A cron job without jobs is removed from m_cronjobs itself, not just left out of the report.
	// erase returns the next entry, which keeps the walk valid.
	for(auto it = m_cronjobs.begin(); it != m_cronjobs.end();)
	{
		if(it->second->job_uids_size() == 0)
		{
			it = m_cronjobs.erase(it);
		}
		else
		{
			++it;
		}
	}
}

void k8s_cluster_communication::clear()
{
	m_ingresses.clear();
	m_egresses.clear();
	m_pod_owners.clear();
	m_cronjobs.clear();
	m_cronjob_jobs.clear();
	m_endpoints.clear();
	m_services.clear();
	m_namespaces.clear();
	m_knps.clear();
}
