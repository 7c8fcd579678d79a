/*
 * Copies the library's Kubernetes state into the protobuf message, one list per object kind.
 * get_proto runs make_protobuf and returns the filled field; for each record a message is
 * appended, populate_component writes the common block, and the fields of that kind follow. Values
 * the state does not know are mostly left unset, so a reader can tell them from a real zero.
 */
#include "legacy_k8s/k8s_proto.h"

#include "k8s/k8s_records.h"
#include "k8s/k8s_state.h"

using namespace tavrixproto;

namespace
{
// A count the API server did not give is -1.
bool known(int32_t spec, int32_t status)
{
	// Zero is a real count, so only negative values are treated as unknown.
	return spec >= 0 && status >= 0;
}

template <typename Message> void set_replicas(const k8s_replicas_t &replicas, Message *message)
{
	// Both counts are written or neither: 3 desired with -1 running leaves both unset, while 3 and
	// 0 are both sent. The test also keeps -1 from turning into 4294967295 in the casts.
	if(known(replicas.m_spec_replicas, replicas.m_stat_replicas))
	{
		message->set_replicas_desired(static_cast<uint32_t>(replicas.m_spec_replicas));
		message->set_replicas_running(static_cast<uint32_t>(replicas.m_stat_replicas));
	}
}
} // namespace

// The reference points into the metrics message given to the constructor, so it is valid only as
// long as that message is.
const k8s_state &k8s_proto::get_proto(const k8s_state_t &state)
{
	make_protobuf(state);
	return *m_proto;
}

void k8s_proto::make_protobuf(const k8s_state_t &state)
{
	for(const k8s_ns_t &ns : state.m_namespaces)
	{
		populate_component(ns, m_proto->add_namespaces());
	}
	for(const k8s_node_t &node : state.m_nodes)
	{
		k8s_node *message = m_proto->add_nodes();
		populate_component(node, message);
		for(const std::string &ip : node.m_host_ips)
		{
			message->add_host_ips(ip);
		}
	}
	for(const k8s_pod_t &pod : state.m_pods)
	{
		k8s_pod *message = m_proto->add_pods();
		populate_component(pod, message);
		for(const std::string &id : pod.m_container_ids)
		{
			message->add_container_ids(id);
		}
		const std::string node_name = pod.get_node_name();
		if(!node_name.empty())
		{
			message->set_node_name(node_name);
		}
		if(!pod.m_host_ip.empty())
		{
			message->set_host_ip(pod.m_host_ip);
		}
		if(!pod.m_pod_ip.empty())
		{
			message->set_internal_ip(pod.m_pod_ip);
		}
		// The increase since the last conversion, reported once.
		message->set_restart_count(static_cast<uint32_t>(pod.m_restart_count_diff));
		// Cleared even though the state is const, so the field has to stay mutable. The value must
		// be written to the message first, or the increase is lost.
		pod.m_restart_count_diff = 0;
	}
	for(const k8s_rc_t &rc : state.m_replication_controllers)
	{
		k8s_replication_controller *message = m_proto->add_controllers();
		populate_component(rc, message);
		set_replicas(rc.m_replicas, message);
	}
	for(const k8s_rs_t &rs : state.m_replica_sets)
	{
		k8s_replica_set *message = m_proto->add_replica_sets();
		populate_component(rs, message);
		set_replicas(rs.m_replicas, message);
	}
	for(const k8s_service_t &service : state.m_services)
	{
		k8s_service *message = m_proto->add_services();
		populate_component(service, message);
		message->set_cluster_ip(service.m_cluster_ip);
		for(const k8s_service_t::net_port &port : service.m_ports)
		{
			k8s_service_net_port *out = message->add_ports();
			out->set_port(port.m_port);
			out->set_target_port(port.m_target_port);
			if(!port.m_protocol.empty())
			{
				out->set_protocol(port.m_protocol);
			}
			// Port 0 stands for no node port, and the field is then left unset.
			if(port.m_node_port != 0)
			{
				out->set_node_port(port.m_node_port);
			}
		}
	}
	for(const k8s_deployment_t &deployment : state.m_deployments)
	{
		k8s_deployment *message = m_proto->add_deployments();
		populate_component(deployment, message);
		set_replicas(deployment.m_replicas, message);
	}
	for(const k8s_daemonset_t &daemonset : state.m_daemon_sets)
	{
		k8s_daemonset *message = m_proto->add_daemonsets();
		populate_component(daemonset, message);
		// The same rule as for replicas: one unknown count leaves both fields unset.
		if(known(daemonset.m_current_scheduled, daemonset.m_desired_scheduled))
		{
			message->set_current_scheduled(
			    static_cast<uint32_t>(daemonset.m_current_scheduled));
			message->set_desired_scheduled(
			    static_cast<uint32_t>(daemonset.m_desired_scheduled));
		}
	}
}
