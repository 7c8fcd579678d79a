#pragma once

#include <secure.pb.h>
#include <tavrix.pb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class infrastructure_state;

/**
 * A view of one Kubernetes object of the infrastructure state, over a copy
 * of its container group: the questions the second topology model asks of
 * it and its conversions into the report's messages.
 */
class secure_netsec_cg
{
public:
	using pod_callback = std::function<void(const tavrixproto::container_group &)>;

	secure_netsec_cg(const tavrixproto::container_group &cg, const infrastructure_state &infra);
	secure_netsec_cg(const secure_netsec_cg &other);
	secure_netsec_cg &operator=(const secure_netsec_cg &) = delete;

	/** uid and namespace (the group's own, else the nearest "kubernetes.namespace.name"). */
	void to_metadata(secure::K8SObjectMeta *meta) const;
	/** A time-stamp tag of milliseconds, in ns; 0 when absent or unreadable. */
	uint64_t tag_ts(const std::string &tag) const;
	/** The group is a node, or a node holds the address. */
	bool is_node(const std::string &ip) const;
	bool has_container(const std::string &container_id) const;
	/** fn with each pod of a container group; nothing for other kinds. */
	void container_to_pods(const pod_callback &fn) const;
	uint64_t pod_creation_tp() const;
	bool is_terminating() const;
	void to_endpoint(secure::K8SEndpoint *ep) const;
	void to_service(secure::K8SService *svc) const;
	void to_cronjob(secure::K8SCronJob *cj) const;
	void to_namespace(secure::K8SNamespace *ns) const;
	/** The value of the first "kubernetes.*.name" tag; empty when none. */
	std::string name() const;
	/** The workload owning the pod, or null. */
	std::unique_ptr<secure::K8SPodOwner> get_k8s_owner() const;

	const tavrixproto::container_group &group() const { return m_cg; }
	const std::string &kind() const { return m_kind; }

	tavrixproto::container_group m_cg;
	const infrastructure_state &m_infra;
	const std::string &m_kind;
};
