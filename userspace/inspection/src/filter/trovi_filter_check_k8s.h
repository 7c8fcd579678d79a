// The Kubernetes fields of an event's thread: pod name, id, labels and
// namespace, read from the labels the container runtime keeps on the
// thread's container and on its pod's sandbox container. The other objects
// (controllers, services, replica sets, deployments, namespace details) are
// not known from labels and have no value.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>
#include <map>
#include <string>

class trovi_filter_check_k8s : public trovi_filter_check
{
public:
	enum field_id
	{
		TYPE_K8S_POD_NAME = 0,
		TYPE_K8S_POD_ID = 1,
		TYPE_K8S_POD_LABEL = 2,
		TYPE_K8S_POD_LABELS = 3,
		TYPE_K8S_RC_NAME = 4,
		TYPE_K8S_RC_ID = 5,
		TYPE_K8S_RC_LABEL = 6,
		TYPE_K8S_RC_LABELS = 7,
		TYPE_K8S_SVC_NAME = 8,
		TYPE_K8S_SVC_ID = 9,
		TYPE_K8S_SVC_LABEL = 10,
		TYPE_K8S_SVC_LABELS = 11,
		TYPE_K8S_NS_NAME = 12,
		TYPE_K8S_NS_ID = 13,
		TYPE_K8S_NS_LABEL = 14,
		TYPE_K8S_NS_LABELS = 15,
		TYPE_K8S_RS_NAME = 16,
		TYPE_K8S_RS_ID = 17,
		TYPE_K8S_RS_LABEL = 18,
		TYPE_K8S_RS_LABELS = 19,
		TYPE_K8S_DEPLOYMENT_NAME = 20,
		TYPE_K8S_DEPLOYMENT_ID = 21,
		TYPE_K8S_DEPLOYMENT_LABEL = 22,
		TYPE_K8S_DEPLOYMENT_LABELS = 23,
	};

	trovi_filter_check_k8s();
	~trovi_filter_check_k8s() override;

	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override;
	trovi_filter_check *allocate_new() override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

	// Reads the label key after field_name in name into the argument text;
	// the index just past it.
	int32_t extract_arg(const std::string &field_name, const std::string &name);
	// The labels in key order as "key:value, key" (values only when not
	// empty), leaving out the runtime's own and annotation labels.
	static void concatenate_container_labels(const std::map<std::string, std::string> &labels,
	                                         std::string *out);
	const std::string &get_argstr() const { return m_argname; }

private:
	std::string m_argname;
	std::string m_tstr;
};
