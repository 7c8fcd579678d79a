#include "k8s/k8s_component.h"

#include "k8s/k8s_json.h"
#include "trovi_exception.h"

#include <json/value.h>

#include <algorithm>
#include <array>

namespace
{
struct kind_row
{
	std::string name;
	std::string name_u;
	bool critical;
	bool extension;
	const char *selector;
};

// Indexed by k8s_component::type.
const std::array<kind_row, k8s_component::K8S_TYPE_COUNT> s_kinds = {{
    {"nodes", "NODE", true, false, ""},
    {"namespaces", "NAMESPACE", true, false, ""},
    {"pods", "POD", true, false, "?fieldSelector=status.phase%3DRunning"},
    {"replicationcontrollers", "REPLICATIONCONTROLLER", true, false, ""},
    {"services", "SERVICE", true, false, ""},
    {"events", "EVENT", false, false, ""},
    {"replicasets", "REPLICASET", false, true, ""},
    {"daemonsets", "DAEMONSET", false, true, ""},
    {"deployments", "DEPLOYMENT", false, true, ""},
}};

// Names as get_type tries them.
const std::array<k8s_component::type, k8s_component::K8S_TYPE_COUNT> s_lookup_order = {
    k8s_component::K8S_NAMESPACE,  k8s_component::K8S_NODE,
    k8s_component::K8S_POD,        k8s_component::K8S_REPLICATIONCONTROLLER,
    k8s_component::K8S_REPLICASET, k8s_component::K8S_SERVICE,
    k8s_component::K8S_DAEMONSET,  k8s_component::K8S_DEPLOYMENT,
    k8s_component::K8S_EVENT};

bool is_kind(k8s_component::type kind)
{
	return kind >= 0 && kind < k8s_component::K8S_TYPE_COUNT;
}

const kind_row &row_of(k8s_component::type kind, const char *prefix)
{
	if(!is_kind(kind))
	{
		throw trovi_exception(std::string(prefix) + std::to_string(static_cast<int>(kind)));
	}
	return s_kinds[kind];
}

k8s_component::type_map make_list()
{
	k8s_component::type_map names;
	for(int kind = 0; kind < k8s_component::K8S_TYPE_COUNT; ++kind)
	{
		names.emplace(static_cast<k8s_component::type>(kind), s_kinds[kind].name);
	}
	return names;
}

const k8s_pair_t *find_pair(const k8s_pair_list &pairs, const k8s_pair_t &pair)
{
	auto found = std::find(pairs.begin(), pairs.end(), pair);
	return found != pairs.end() ? &*found : nullptr;
}
} // namespace

const k8s_component::type_map k8s_component::list = make_list();

k8s_component::k8s_component(type kind, const std::string &name, const std::string &uid,
                             const std::string &ns)
    : m_type(kind), m_name(name), m_uid(uid), m_namespace(ns)
{
}

const std::string &k8s_component::get_name(type kind)
{
	return row_of(kind, "Unknown component type ").name;
}

const std::string &k8s_component::get_name_u(type kind)
{
	return row_of(kind, "Unknown component type ").name_u;
}

k8s_component::type k8s_component::get_type(const std::string &name)
{
	for(type kind : s_lookup_order)
	{
		if(name == s_kinds[kind].name)
		{
			return kind;
		}
	}
	throw trovi_exception("K8s: Unknown component name " + name);
}

bool k8s_component::is_critical(type kind)
{
	return kind >= K8S_NODE && kind <= K8S_SERVICE;
}

bool k8s_component::is_critical(const component_pair &component)
{
	return is_critical(component.first);
}

bool k8s_component::is_critical(const std::string &name)
{
	return is_critical(get_type(name));
}

const std::string k8s_component::c_extensions_api = "/apis/apps/v1";

std::string k8s_component::get_api(type kind, const ext_list_ptr &extensions)
{
	const kind_row &row = row_of(kind, "K8s: Unknown component type ");
	if(!row.extension)
	{
		return "/api/v1/";
	}
	return extensions && !extensions->empty() ? c_extensions_api + "/" : "";
}

std::string k8s_component::get_api(const component_pair &component, const ext_list_ptr &extensions)
{
	return get_api(component.first, extensions);
}

std::string k8s_component::get_api(const std::string &name, const ext_list_ptr &extensions)
{
	return get_api(get_type(name), extensions);
}

std::string k8s_component::get_selector(type kind)
{
	return row_of(kind, "K8s: Unknown component type ").selector;
}

std::string k8s_component::get_selector(const component_pair &component)
{
	return get_selector(component.first);
}

std::string k8s_component::get_selector(const std::string &name)
{
	return get_selector(get_type(name));
}

k8s_pair_list k8s_component::extract_object(const Json::Value &object, const std::string &name)
{
	k8s_pair_list pairs;
	const Json::Value &members = k8s_json::member(object, name.c_str());
	if(!members.isObject())
	{
		return pairs;
	}
	// getMemberNames lists the names sorted.
	for(const std::string &key : members.getMemberNames())
	{
		const Json::Value &value = members[key];
		if(value.isString())
		{
			pairs.emplace_back(key, value.asString());
		}
	}
	return pairs;
}

const k8s_pair_t *k8s_component::get_label(const k8s_pair_t &label) const
{
	return find_pair(m_labels, label);
}

const k8s_pair_t *k8s_component::get_selector(const k8s_pair_t &selector) const
{
	return find_pair(m_selectors, selector);
}

bool k8s_component::selector_in_labels(const k8s_pair_t &selector,
                                       const k8s_pair_list &labels) const
{
	return find_pair(labels, selector) != nullptr;
}

bool k8s_component::selectors_in_labels(const k8s_pair_list &labels) const
{
	if(labels.empty() || m_selectors.empty())
	{
		return false;
	}
	for(const k8s_pair_t &selector : m_selectors)
	{
		if(!selector_in_labels(selector, labels))
		{
			return false;
		}
	}
	return true;
}

void k8s_component::add_labels(k8s_pair_list labels)
{
	for(const k8s_pair_t &label : labels)
	{
		if(get_label(label) == nullptr)
		{
			m_labels.push_back(label);
		}
	}
}

void k8s_component::add_selectors(k8s_pair_list selectors)
{
	for(k8s_pair_t &selector : selectors)
	{
		if(get_selector(selector) == nullptr)
		{
			m_selectors.push_back(std::move(selector));
		}
	}
}

std::string k8s_component::get_node_name() const
{
	return std::string();
}
