#pragma once

#include "config/type_config.h"
#include "connections/trovi_connection.h"
#include "fds/morv_fdinfo.h"
#include "features/feature_base.h"
#include "infrastructure_state/secure_netsec_cg_iface.h"
#include "infrastructure_store/infrastructure_store.h"
#include "security/flush_gate.h"
#include "security/secure_netsec_obj.h"

#include <secure.pb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class infrastructure_state;
class secure_netsec_handler;
class secure_netsec_internal_metrics;
class secure_netsec_v2;
class trovi_connection_manager;
struct trovi_conn_message;

namespace tavrixproto
{
class K8SLabelSelector;
class container_group;
} // namespace tavrixproto

/** The "network topology" feature, on top of "secure" and "full monitor". */
extern feature_base network_topology_feature;

/**
 * The network topology summary: window by window, which workloads of the
 * host's Kubernetes cluster talk to which, with the objects a receiver needs
 * to read that (services, endpoints, namespaces, cron jobs, network policies,
 * pod owners). Connections feed either the first model here or the
 * second-generation one; this class owns the report in both cases. Capture
 * thread only; takes no lock of its own.
 */
class secure_netsec : public secure_netsec_cg_iface
{
public:
	/** The window's intake counters, in the order the sink receives them. */
	struct counters
	{
		int connections = 0;
		int connections_dropped = 0;
		int invalid = 0;
		int cidr_out = 0;
		int cidr_in = 0;
		int ingresses = 0;
		int egresses = 0;
		int owners_added = 0;
	};

	/** A number drawn uniformly from 0 to max, both included. */
	using random_source = std::function<uint64_t(uint64_t max)>;

	static type_config<uint64_t> c_secure_netsec_report_interval;
	static type_config<std::string> c_secure_netsec_cluster_cidr;
	static type_config<std::string> c_secure_netsec_service_cidr;
	static type_config<int32_t> c_secure_netsec_connections_limit;
	static type_config<std::vector<std::string>> c_secure_netsec_filtered_process_names;
	static type_config<bool> c_secure_netsec_randomize_start;
	static type_config<bool> c_secure_netsec_v2;

	/** The handler must outlive the component. */
	explicit secure_netsec(secure_netsec_handler &handler);
	~secure_netsec();
	secure_netsec(const secure_netsec &) = delete;
	secure_netsec &operator=(const secure_netsec &) = delete;

	/** Not owned; may be null, then nothing is reported to it. */
	void set_internal_metrics(secure_netsec_internal_metrics *sink);
	void set_infrastructure_state(std::shared_ptr<infrastructure_state> &state);
	void set_cluster_id(const std::string &id);
	void set_cluster_name(const std::string &name);
	/** Replaces the draw of the first report's delay (the system's random device). */
	void set_random_source(random_source source);

	/**
	 * Capture start: reads the ranges and the interval, arms the report and
	 * subscribes one model to the manager (at most once per manager). The
	 * subscriptions do nothing once the component is gone.
	 */
	void init(trovi_connection_manager *manager);
	/** An analyzer flush at ts (ns): drives the second model and reports when due. */
	void flush(uint64_t ts);
	/** Starts the next window: empties the tables, discovers the ranges, re-feeds, re-fetches.
	 */
	void clear_after_flush(uint64_t ts);

	/** True when a new Kubernetes object was stored. */
	bool add_cg(const tavrixproto::container_group &cg) override;

	/** A connection message of the manager, for the second model. */
	void on_conn_message(const trovi_conn_message &msg);
	/** The manager's connection callback: the window's limit, then add_connection. */
	void add_connection_async(const morv_ipv4_tuple &t, trovi_connection &conn,
	                          trovi_connection::state_transition st);
	/** True when the connection made a new communication. */
	bool add_connection(trovi_connection &conn, morv_ipv4_tuple t);

	/** Empties the model's tables and the summary; counters and gate stay. */
	void clear();
	void reset_counters();

	/** The counters of the running window; the second model counts into them too. */
	counters &get_counters() { return m_counters; }
	const k8s_cluster_communication &model() const { return m_model; }
	k8s_cluster_communication &mutable_model() { return m_model; }
	/** The second-generation model, when init made one. */
	secure_netsec_v2 *v2() const { return m_v2.get(); }
	uint64_t first_report_ns() const { return m_first_report_ns; }

	// Report steps.
	void serialize_protobuf();
	secure::K8SClusterCommunication *serialize_cluster_information();
	/** The summary to send, or null when the feature is off or nothing was seen. */
	secure::K8SCommunicationSummary *get_netsec_summary(uint64_t ts);
	void fetch_cgs(const std::string &kind);

	// Conversions of container groups into the report's objects.
	void congroup_to_metadata(const tavrixproto::container_group &cg,
	                          secure::K8SObjectMeta *meta) const;
	void congroup_to_networkpolicy(const tavrixproto::container_group &cg,
	                               secure::K8SNetworkPolicy *knp) const;
	void congroup_to_endpoint(const tavrixproto::container_group &cg,
	                          secure::K8SEndpoint *ep) const;
	void congroup_to_service(const tavrixproto::container_group &cg,
	                         secure::K8SService *svc) const;
	void congroup_to_namespace(const tavrixproto::container_group &cg,
	                           secure::K8SNamespace *ns) const;
	void congroup_to_cronjob(const tavrixproto::container_group &cg,
	                         secure::K8SCronJob *cj) const;
	/** True when the owner was filled; a job is recorded under its cron-job parents. */
	bool congroup_to_pod_owner(const tavrixproto::container_group &cg,
	                           const std::string &name_tag, secure::K8SPodOwner *owner);
	/** True, with its name tag, for the kinds that own pods. */
	static bool validate_pod_owner(const std::string &kind, std::string &name_tag);
	bool insert_or_update_pod_owner(const secure::K8SPodOwner &owner);

private:
	bool enabled() const;
	void report_counters(const counters &values);
	void subscribe(trovi_connection_manager *manager);

	// Intake of the first model.
	bool validate_container(trovi_connection &conn) const;
	bool validate_comm(trovi_connection &conn, k8s_communication *comm) const;
	bool is_tuple_in_k8s_cidr(const morv_ipv4_tuple &t) const;
	bool is_complete(const k8s_cluster_communication::comm_table &table,
	                 const morv_ipv4_tuple &t) const;
	void enrich_connection(k8s_communication *comm, bool force);
	bool enrich_endpoint(k8s_communication *comm, secure::K8SPodOwner *owner, uint32_t ip);
	infrastructure_store::read_guard resolve_ip_to_cg(const uint32_t &ip, bool *found) const;
	bool insert_or_update_communication(morv_ipv4_tuple t, const k8s_communication &comm);

	std::string m_cluster_id;
	std::string m_cluster_name;
	bool m_ranges_known = false;
	uint32_t m_cluster_ip = 0;
	uint32_t m_cluster_netmask = 0;
	uint32_t m_service_ip = 0;
	uint32_t m_service_netmask = 0;
	std::unique_ptr<secure::K8SCommunicationSummary> m_summary;
	std::unique_ptr<flush_gate> m_gate;
	std::shared_ptr<infrastructure_state> m_infra;
	trovi_connection_manager *m_manager = nullptr;
	k8s_cluster_communication m_model;
	secure_netsec_handler &m_handler;
	secure_netsec_internal_metrics *m_sink = nullptr;
	bool m_report_sent = false;
	bool m_counters_sent = false;
	counters m_counters;
	uint64_t m_first_report_ns = 0;
	std::unique_ptr<secure_netsec_v2> m_v2;
	bool m_v2_suspended = true;
	random_source m_random;

	/** Held weakly by the subscriptions: expired once the component is gone. */
	std::shared_ptr<secure_netsec *> m_alive;
	/** The managers already given the connection callback and the message handler. */
	std::vector<trovi_connection_manager *> m_callback_managers;
	std::vector<trovi_connection_manager *> m_handler_managers;
};

/** Copies the labels and expressions of a container group's selector. */
void convert_label_selector(secure::K8SLabelSelector *out, tavrixproto::K8SLabelSelector in);
