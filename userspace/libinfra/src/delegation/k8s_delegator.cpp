/*
 * Decides whether this machine is one of the first few nodes of the cluster, up to a configured
 * count. The base handler is given filters that reduce node lists and watch events to one common
 * shape, and handle_component applies them to a map keyed by creation time and strongest taint.
 * Whether the machine is delegated is not stored: is_delegated works it out afresh by comparing
 * the leading entries with the local IPv4 addresses. Nodes are told apart by their set of
 * addresses, not by name.
 */
#include "delegation/k8s_delegator.h"

#include "http/socket_collector.h"
#include "inspector/trovi.h"
#include "k8s/api/k8s_dummy_handler.h"
#include "k8s/k8s_json.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "net/trovi_network_interfaces.h"
#include "utils/epoch_time.h"
#include "utils/trovi_json.h"
#include "utils/trovi_json_excerpt.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>

namespace
{
const log_sink s_log(__FILE__, "");

const std::string c_loopback = "127.0.0.1";
const std::string c_time_format = "%Y-%m-%dT%H:%M:%SZ";

bool logs(Poco::Message::Priority p)
{
	return s_log.is_enabled(p);
}

void log(Poco::Message::Priority p, int line, const std::string &text)
{
	if(logs(p))
	{
		s_log.log(p, line, text);
	}
}

// Both the global logger and this file's sink must be at trace level, which spares the cost of
// building long lines nobody would see.
bool trace_on()
{
	return g_logger.get_severity() >= trovi_logger::SEV_TRACE &&
	       logs(Poco::Message::PRIO_TRACE);
}

// Ranks effects by how strongly they keep pods away. An effect not listed here counts as 0, the
// same as no taint.
int taint_rank(const std::string &effect)
{
	if(effect == "NoExecute")
	{
		return 3;
	}
	if(effect == "NoSchedule")
	{
		return 2;
	}
	if(effect == "PreferNoSchedule")
	{
		return 1;
	}
	return 0;
}

// JsonCpp also calls null, numbers and booleans convertible to a string; arrays and objects are
// not. Callers that must refuse null therefore test for it separately.
bool is_text(const Json::Value &value)
{
	return value.isConvertibleTo(Json::stringValue);
}
} // namespace

// The whole list is labelled ADDED, so the first state passes through the same branch as a watch
// event. "unique" drops duplicates, and the "?" lets a node without taints through with an empty
// array.
const std::string k8s_delegator::STATE_FILTER =
    "{ type: \"ADDED\", nodes: [  .items[] |   {   name: .metadata.name,   timestamp: "
    ".metadata.creationTimestamp,   taints: [.spec.taints[]?.effect] | unique,   addresses: "
    "[.status.addresses[].address] | unique  } ]}";

// Wraps the event's single object in an array, giving the same shape as the state filter, but
// keeps the event's own type.
const std::string k8s_delegator::EVENT_FILTER =
    "{  type: .type,  nodes:  [   .object |    {    name: .metadata.name,    timestamp: "
    ".metadata.creationTimestamp,    taints: [.spec.taints[]?.effect] | unique,    addresses: "
    "[.status.addresses[].address] | unique   }  ]}";

k8s_delegator::k8s_delegator(trovi *inspector, std::string url, int delegated_nodes,
                             const std::string &http_version, std::shared_ptr<trovi_ssl> ssl,
                             std::shared_ptr<trovi_bearer_token> bt)
    : k8s_handler("k8s_delegator", false, std::move(url), "/api/v1/nodes", STATE_FILTER,
                  EVENT_FILTER, "", std::make_shared<collector_t>(), http_version, 1000,
                  std::move(ssl), std::move(bt), true, true, std::make_shared<k8s_dummy_handler>(),
                  false, 4294967295u, nullptr, 104857600, 1000),
      m_inspector(inspector), m_delegated_node_count(delegated_nodes)
{
}

k8s_delegator::~k8s_delegator()
{
	m_nodes.clear();
	m_ipv4_list.clear();
}

void k8s_delegator::handle_json(Json::Value &&root)
{
	if(trace_on())
	{
		log(Poco::Message::PRIO_TRACE, __LINE__,
		    trovi_utils::masked_json_excerpt(Json::FastWriter().write(root)));
	}
	handle_component(root, nullptr);
}

// Keeps the entries that are IP addresses, so the host names Kubernetes lists beside them drop
// out. Bad entries are skipped one by one; an empty result means the node cannot be identified.
k8s_delegator::address_set k8s_delegator::get_node_addresses(const Json::Value &addresses)
{
	address_set result;
	if(addresses.isArray())
	{
		for(const Json::Value &address : addresses)
		{
			if(!is_text(address))
			{
				log(Poco::Message::PRIO_ERROR, __LINE__,
				    "K8s delegator: address not convertible to string.");
				continue;
			}
			const std::string text = address.asString();
			// Loopback exists on every machine, so keeping it would let any machine match this
			// node.
			if(text == c_loopback)
			{
				log(Poco::Message::PRIO_INFORMATION, __LINE__,
				    "K8s delegator: ignored local node address [" + text + "] ");
			}
			else if(is_ip_address(text))
			{
				result.insert(text);
			}
			else
			{
				log(Poco::Message::PRIO_DEBUG, __LINE__,
				    "K8s delegator: node address [" + text +
				        "] is not an IP address, ignoring.");
			}
		}
	}
	if(result.empty())
	{
		log(Poco::Message::PRIO_WARNING, __LINE__,
		    "K8s delegator: no valid node IP addresses found");
	}
	return result;
}

// The highest rank decides: ["NoSchedule", "NoExecute"] gives 3, while an empty array or a value
// that is not an array gives 0.
int k8s_delegator::get_max_taint(const Json::Value &taints)
{
	if(!taints.isArray())
	{
		log(Poco::Message::PRIO_DEBUG, __LINE__,
		    "K8s delegator: empty or invalid taint format");
		return 0;
	}
	int rank = 0;
	for(const Json::Value &taint : taints)
	{
		if(!is_text(taint))
		{
			log(Poco::Message::PRIO_ERROR, __LINE__,
			    "K8s delegator: taint not convertible to string.");
			continue;
		}
		rank = std::max(rank, taint_rank(taint.asString()));
	}
	return rank;
}

// Leaves at most one entry for an address set. The same addresses under the same key are a repeat
// and change nothing; under another key, such as a node created again with a later timestamp, the
// old entry is replaced. Returns true only when an entry was inserted.
bool k8s_delegator::add_node(int64_t ts, const Json::Value &addresses, const Json::Value &taints)
{
	const address_set found = get_node_addresses(addresses);
	if(found.empty())
	{
		return false;
	}
	const k8s_node_key key{ts, get_max_taint(taints)};
	for(auto it = m_nodes.begin(); it != m_nodes.end();)
	{
		if(it->second != found)
		{
			++it;
		}
		else if(it->first == key)
		{
			return false;
		}
		else
		{
			// erase returns the following element, which keeps the walk valid.
			it = m_nodes.erase(it);
		}
	}
	m_nodes.emplace(key, found);
	return true;
}

// The creation time must match as well, so a late deletion of an old node does not remove a newer
// one with the same addresses. The taint is not compared. An empty address set finds nothing,
// since no such set is ever stored.
bool k8s_delegator::remove_node(int64_t ts, const Json::Value &addresses)
{
	const address_set found = get_node_addresses(addresses);
	for(auto it = m_nodes.begin(); it != m_nodes.end(); ++it)
	{
		if(it->second == found && it->first.timestamp == ts)
		{
			m_nodes.erase(it);
			return true;
		}
	}
	return false;
}

bool k8s_delegator::maybe_modify_node(int64_t ts, const Json::Value &addresses,
                                      const Json::Value &taints)
{
	const address_set found = get_node_addresses(addresses);
	if(found.empty())
	{
		return false;
	}
	const int taint = get_max_taint(taints);
	for(auto it = m_nodes.begin(); it != m_nodes.end(); ++it)
	{
		if(it->second == found && it->first.timestamp == ts && it->first.max_taint != taint)
		{
			// The taint is part of the key and a key cannot be changed in place, so the entry is
			// taken out and inserted again, which may move it in the order. The iterator is
			// invalid from here on, hence the return.
			m_nodes.erase(it);
			m_nodes.emplace(k8s_node_key{ts, taint}, found);
			return true;
		}
	}
	return false;
}

// Applies one message to the node list. A node that cannot be used makes the result false but does
// not stop the others from being handled.
bool k8s_delegator::handle_component(const Json::Value &root, const k8s_component::msg_data *)
{
	bool result = true;
	const Json::Value &nodes = k8s_json::member(root, "nodes");
	if(!nodes.isArray())
	{
		log(Poco::Message::PRIO_WARNING, __LINE__,
		    "K8s delegator: nodes are empty or not an array.");
		log_nodes();
		return false;
	}
	const std::string type = get_json_string(root, "type");
	// dated records that at least one node had a usable timestamp, modified that at least one
	// taint rank changed; together they decide below whether to work out delegation again.
	bool dated = false;
	bool modified = false;
	for(const Json::Value &node : nodes)
	{
		const Json::Value &timestamp = k8s_json::member(node, "timestamp");
		// An empty time cannot be parsed: the node is skipped, the rest still count.
		if(timestamp.isNull() || !is_text(timestamp) || timestamp.asString().empty())
		{
			log(Poco::Message::PRIO_WARNING, __LINE__,
			    "K8s delegator: timestamp is null or not string.");
			result = false;
			continue;
		}
		dated = true;
		const int64_t ts = static_cast<int64_t>(
		    get_epoch_utc_seconds(timestamp.asString(), c_time_format));
		const Json::Value &name_value = k8s_json::member(node, "name");
		std::string name;
		if(!name_value.isNull() && is_text(name_value))
		{
			name = name_value.asString();
		}
		else
		{
			log(Poco::Message::PRIO_WARNING, __LINE__,
			    "K8s delegator: Couldn't determine node name (null or not a string).");
		}
		const Json::Value &addresses = k8s_json::member(node, "addresses");
		if(type == "ADDED")
		{
			if(add_node(ts, addresses, k8s_json::member(node, "taints")))
			{
				log(Poco::Message::PRIO_DEBUG, __LINE__,
				    "K8s delegator: Added node to list: " + name);
			}
			else
			{
				log(Poco::Message::PRIO_TRACE, __LINE__,
				    "K8s delegator: Node not added to list: " + name);
				result = false;
			}
		}
		else if(type == "DELETED")
		{
			if(remove_node(ts, addresses))
			{
				log(Poco::Message::PRIO_DEBUG, __LINE__,
				    "K8s delegator: Removed node from the list: " + name);
			}
			else
			{
				log(Poco::Message::PRIO_WARNING, __LINE__,
				    "K8s delegator: Removed node event for non-existent node: " +
				        name);
				result = false;
			}
		}
		else if(type == "MODIFIED" &&
		        maybe_modify_node(ts, addresses, k8s_json::member(node, "taints")))
		{
			log(Poco::Message::PRIO_DEBUG, __LINE__,
			    "K8s delegator: Modified taint value for node: " + name);
			modified = true;
		}
	}
	// Runs once after all nodes are applied, so the logged answer reflects the complete list.
	// Additions and deletions get here even if the list did not change; modifications only if a
	// rank did.
	if(((type == "ADDED" || type == "DELETED") && dated) || modified)
	{
		const bool delegated = is_delegated(true, true);
		log(Poco::Message::PRIO_INFORMATION, __LINE__,
		    std::string("This node is ") + (delegated ? "" : "NOT ") + "delegated");
	}
	log_nodes();
	return result;
}

void k8s_delegator::log_nodes() const
{
	if(!trace_on())
	{
		return;
	}
	log(Poco::Message::PRIO_TRACE, __LINE__, "NODES=" + std::to_string(m_nodes.size()));
	for(const auto &node : m_nodes)
	{
		std::string line = std::to_string(node.first.timestamp) + ":";
		for(const std::string &address : node.second)
		{
			line += address + ", ";
		}
		log(Poco::Message::PRIO_TRACE, __LINE__, line);
	}
}

// Rebuilt on each check, so changed interfaces are noticed. Without an inspector or an interface
// list the set stays empty, and is_delegated then returns false.
void k8s_delegator::refresh_ipv4_list()
{
	m_ipv4_list.clear();
	trovi_network_interfaces *interfaces =
	    m_inspector != nullptr ? m_inspector->get_ifaddr_list() : nullptr;
	if(interfaces == nullptr)
	{
		return;
	}
	for(const trovi_ipv4_ifinfo &entry : *interfaces->get_ipv4_list())
	{
		m_ipv4_list.insert(entry.address());
	}
}

bool k8s_delegator::is_delegated(bool log_addresses, bool log_nodes_at_info)
{
	refresh_ipv4_list();
	if(log_addresses && trace_on())
	{
		std::string line =
		    "This node has " + std::to_string(m_ipv4_list.size()) + " IP addresses";
		log(Poco::Message::PRIO_TRACE, __LINE__, line);
		line.clear();
		for(const std::string &address : m_ipv4_list)
		{
			line += address + ", ";
		}
		log(Poco::Message::PRIO_TRACE, __LINE__, line);
	}
	bool delegated = false;
	if(m_delegated_node_count > 0)
	{
		int i = 1;
		// Stops at the count or at the end of the map, whichever comes first: with a count of 3
		// and 2 known nodes, both are examined. A match does not end the loop, so the log still
		// lists each delegated node. A count of 0 or less delegates nobody.
		for(auto it = m_nodes.begin(); it != m_nodes.end() && i <= m_delegated_node_count;
		    ++it, ++i)
		{
			std::string line = "Delegated node (" + std::to_string(i) + " of " +
			                   std::to_string(m_delegated_node_count) + "):";
			for(const std::string &address : it->second)
			{
				line += " " + address;
				// One shared address is enough to recognise this machine.
				if(m_ipv4_list.count(address) != 0)
				{
					delegated = true;
					log(Poco::Message::PRIO_DEBUG, __LINE__,
					    "This node (" + std::to_string(i) + ") is delegated");
				}
			}
			log(log_nodes_at_info ? Poco::Message::PRIO_INFORMATION
			                      : Poco::Message::PRIO_DEBUG,
			    __LINE__, line);
		}
	}
	if(!delegated)
	{
		log(Poco::Message::PRIO_DEBUG, __LINE__, "This node is NOT delegated");
	}
	return delegated;
}
