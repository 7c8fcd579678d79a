// The base of every Kubernetes record the client keeps: the nine kinds and
// their names, API paths and list selectors, identity (name, uid,
// namespace) and the label and selector lists that tie controllers and
// services to their pods. The records are plain values owned by the state's
// tables; lookups hand out pointers that live until that table changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Json
{
class Value;
}

/** Labels and selectors: (key, value) pairs in insertion order, compared whole. */
using k8s_pair_t = std::pair<std::string, std::string>;
using k8s_pair_list = std::vector<k8s_pair_t>;

class k8s_component
{
public:
	enum type : int32_t
	{
		K8S_NODE,
		K8S_NAMESPACE,
		K8S_POD,
		K8S_REPLICATIONCONTROLLER,
		K8S_SERVICE,
		K8S_EVENT,
		K8S_REPLICASET,
		K8S_DAEMONSET,
		K8S_DEPLOYMENT,
		K8S_TYPE_COUNT
	};

	enum msg_reason : int32_t
	{
		REASON_ADDED,
		REASON_MODIFIED,
		REASON_DELETED,
		REASON_ERROR,
		REASON_NONEXISTENT,
		REASON_UNKNOWN
	};

	/** What a resource handler knows of one item before it applies it. */
	struct msg_data
	{
		msg_reason m_reason = REASON_UNKNOWN;
		std::string m_name;
		std::string m_uid;
		std::string m_namespace;
		std::string m_kind;
	};

	using type_map = std::map<type, std::string>;
	using component_pair = std::pair<type, std::string>;
	/** Extension resources found by discovery; may be null. */
	using ext_list_ptr = std::shared_ptr<std::set<std::string>>;

	/** Every kind and its collection name. */
	static const type_map list;

	k8s_component(type kind, const std::string &name, const std::string &uid,
	              const std::string &ns);
	virtual ~k8s_component() = default;
	k8s_component(const k8s_component &) = default;
	k8s_component(k8s_component &&) = default;
	k8s_component &operator=(const k8s_component &) = default;
	k8s_component &operator=(k8s_component &&) = default;

	/** Collection name ("pods") and its upper-case form ("POD"); throw on an unknown kind. */
	static const std::string &get_name(type kind);
	static const std::string &get_name_u(type kind);
	/** The kind of a collection name, case-sensitive; throws on any other name. */
	static type get_type(const std::string &name);

	static bool is_critical(type kind);
	static bool is_critical(const component_pair &component);
	static bool is_critical(const std::string &name);

	/**
	 * The API group that serves the extension kinds (daemon sets, deployments,
	 * replica sets) since 1.9, and where discovery looks for them: the older
	 * extensions/v1beta1 lists none of them since 1.16 and is gone since 1.22.
	 */
	static const std::string c_extensions_api;
	/** API path prefix; the extension kinds have one only when discovery found extensions. */
	static std::string get_api(type kind, const ext_list_ptr &extensions);
	static std::string get_api(const component_pair &component, const ext_list_ptr &extensions);
	static std::string get_api(const std::string &name, const ext_list_ptr &extensions);

	/** Query suffix of a list request. */
	static std::string get_selector(type kind);
	static std::string get_selector(const component_pair &component);
	static std::string get_selector(const std::string &name);

	/** The string-valued members of object[name], in member-name order. */
	static k8s_pair_list extract_object(const Json::Value &object, const std::string &name);

	const k8s_pair_t *get_label(const k8s_pair_t &label) const;
	const k8s_pair_t *get_selector(const k8s_pair_t &selector) const;
	bool selector_in_labels(const k8s_pair_t &selector, const k8s_pair_list &labels) const;
	/** True when labels hold every selector; a record without selectors selects nothing. */
	bool selectors_in_labels(const k8s_pair_list &labels) const;
	/** Append the pairs not present yet. */
	void add_labels(k8s_pair_list labels);
	void add_selectors(k8s_pair_list selectors);

	virtual std::string get_node_name() const;

	type m_type;
	std::string m_name;
	std::string m_uid;
	std::string m_namespace;
	k8s_pair_list m_labels;
	k8s_pair_list m_selectors;
};
