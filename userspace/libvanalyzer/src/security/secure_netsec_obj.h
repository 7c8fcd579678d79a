#pragma once

#include "config/type_config.h"
#include "connections/ip4t_hash.h"
#include "fds/morv_fdinfo.h"

#include <google/protobuf/repeated_field.h>
#include <secure.pb.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

/**
 * One communication of the first topology model: the connections of one
 * client, server, server port and protocol merged, with which of the
 * message's fields are already known and which ends are local.
 */
class k8s_communication
{
public:
	void serialize_protobuf(secure::K8SCommunication *out) const { *out = m_msg; }

	/** Client ports of the merged connections; not reported. */
	std::set<uint16_t> m_client_ports;
	/** Client address, server address (network order), client port 0, server port, code. */
	morv_ipv4_tuple m_key{};
	bool m_client_owner = false;
	bool m_client_command = false;
	bool m_client_side = false;
	bool m_server_owner = false;
	bool m_server_command = false;
	bool m_server_side = false;
	secure::K8SCommunication m_msg;
	/** An end belongs to a node. */
	bool m_host_activity = false;
};

/**
 * One report window of the first topology model: the communications of the
 * host by direction and the cluster's objects by uid. A stored value is never
 * replaced within the window; the owner empties the tables after each report.
 */
class k8s_cluster_communication
{
public:
	using comm_table = std::unordered_map<morv_ipv4_tuple, std::unique_ptr<k8s_communication>,
	                                      ip4t_hash, ip4t_cmp>;
	template <typename T> using uid_table = std::unordered_map<std::string, std::unique_ptr<T>>;
	using comm_list = google::protobuf::RepeatedPtrField<secure::K8SCommunication>;

	static type_config<bool> c_network_topology_skip_host_activity;

	/** True when a new entry was made; otherwise what was missing is merged in. */
	bool insert_or_update_communication(comm_table &table, morv_ipv4_tuple t,
	                                    const k8s_communication &comm);
	bool add_endpoint(const std::string &uid, secure::K8SEndpoint &ep);
	bool add_service(const std::string &uid, secure::K8SService &svc);
	bool add_namespace(const std::string &uid, secure::K8SNamespace &ns);
	bool add_knp(const std::string &uid, secure::K8SNetworkPolicy &knp);
	bool add_cronjob(const std::string &uid, secure::K8SCronJob &cj);
	void add_job_to_cronjob(const std::string &cronjob_uid, const std::string &job_uid);

	/** Client and server address equal, and the client end local or its egress marked so. */
	bool validate_self_local(k8s_communication *comm) const;
	bool validate_self_local_egresses(morv_ipv4_tuple t) const;

	void serialize_communications(const comm_table &table, comm_list *out) const;
	/** Everything: the first model is in use. */
	void serialize_protobuf(secure::K8SClusterCommunication *&cc);
	/** Only endpoints, namespaces, services and network policies. */
	void serialize_protobuf_v2(secure::K8SClusterCommunication *&cc);
	/** Gives each cron job its jobs of the window; drops those without any. */
	void serialize_cronjob_jobs();
	/** Empties all nine tables. */
	void clear();

	comm_table m_ingresses;
	comm_table m_egresses;
	uid_table<secure::K8SPodOwner> m_pod_owners;
	uid_table<secure::K8SCronJob> m_cronjobs;
	uid_table<std::set<std::string>> m_cronjob_jobs;
	uid_table<secure::K8SEndpoint> m_endpoints;
	uid_table<secure::K8SService> m_services;
	uid_table<secure::K8SNamespace> m_namespaces;
	uid_table<secure::K8SNetworkPolicy> m_knps;
};
