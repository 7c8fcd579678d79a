#include "delegation/new_k8s_delegator.h"

#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "tavrix.pb.h"

#include <set>

namespace
{
const log_sink s_log(__FILE__, "");

const std::string AGENT_NAME = "velmor-agent";
const std::string AGENT_IMAGE_PREFIX = "velmor/agent";
const std::string NODE_NAME_TAG = "kubernetes.node.name";

struct k8s_node_info
{
	std::string name;
	std::string uid;
	std::string ips;
	bool operator<(const k8s_node_info &other) const { return name < other.name; }
};

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

bool tag_is(const tavrixproto::container_group &group, const std::string &key,
            const std::string &value)
{
	const auto it = group.tags().find(key);
	return it != group.tags().end() && it->second == value;
}

std::string joined(const google::protobuf::RepeatedPtrField<std::string> &ips)
{
	std::string out;
	for(const auto &ip : ips)
	{
		out += out.empty() ? ip : " " + ip;
	}
	return out;
}
} // namespace

bool new_k8s_delegator::is_delegated(const infrastructure_state *state, int delegated_nodes,
                                     uint64_t now_ns)
{
	if(now_ns - m_last_evaluation_ns <= m_evaluation_period_ns)
	{
		return m_cached_deleg;
	}
	const bool now = is_delegated_now(state, delegated_nodes);
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "k8s_deleg: This node %s delegated",
		          now ? (m_prev_deleg ? "is" : "is not yet") : "is not");
	}
	m_cached_deleg = now && m_prev_deleg;
	m_prev_deleg = now;
	m_last_evaluation_ns = now_ns;
	return m_cached_deleg;
}

bool new_k8s_delegator::is_delegated_now(const infrastructure_state *state, int delegated_nodes)
{
	if(delegated_nodes < 0)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "k8s_deleg: delegation forced by config override");
		return true;
	}
	if(delegated_nodes == 0)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "k8s_deleg: delegation disabled by config override");
		return false;
	}
	if(state->inspector() == nullptr || state->inspector()->get_ifaddr_list() == nullptr)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "k8s_deleg: No IP addresses found");
		return false;
	}
	const std::string &our_uid = state->get_k8s_node_uid();
	std::set<k8s_node_info> agent_nodes;
	std::set<k8s_node_info> all_nodes;
	state->store().visit(
	    k8s_kind::Node,
	    [&](const tavrixproto::container_group &node)
	    {
		    const std::string &uid = node.uid().id();
		    const bool ours = !our_uid.empty() && our_uid == uid;
		    k8s_node_info info{uid, uid, joined(node.ip_addresses())};
		    const auto name = node.tags().find(NODE_NAME_TAG);
		    if(name != node.tags().end())
		    {
			    info.name = name->second;
		    }
		    else
		    {
			    s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			              "k8s_deleg: No node name found for UUID %s", uid.c_str());
		    }
		    if(ours)
		    {
			    if(debug())
			    {
				    s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				              "k8s_deleg: found our node: %s", info.name.c_str());
			    }
			    agent_nodes.insert(info);
		    }
		    else if(has_agent(state, congroup_key(k8s_kind::Node, uid), nullptr))
		    {
			    agent_nodes.insert(info);
		    }
		    all_nodes.insert(info);
	    });
	const std::set<k8s_node_info> *chosen = &agent_nodes;
	if(agent_nodes.size() <= 1)
	{
		if(debug())
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "k8s_deleg: Didn't find other agent nodes, assuming all %ld nodes are "
			    "running agents.",
			    static_cast<long>(all_nodes.size()));
		}
		chosen = &all_nodes;
	}
	const auto priority =
	    m_log_count % 10 == 0 ? Poco::Message::PRIO_INFORMATION : Poco::Message::PRIO_DEBUG;
	bool delegated = false;
	int taken = 0;
	for(auto it = chosen->begin(); it != chosen->end() && taken < delegated_nodes;
	    ++it, ++taken)
	{
		const bool ours = it->uid == our_uid;
		delegated = delegated || ours;
		if(s_log.is_enabled(priority))
		{
			s_log.log(priority, __LINE__,
			          "k8s_deleg: delegated node %s ips: %s id: %s%s", it->name.c_str(),
			          it->ips.c_str(), it->uid.c_str(), ours ? " (this node)" : "");
		}
	}
	m_log_count++;
	return delegated;
}

bool new_k8s_delegator::has_agent(const infrastructure_state *state, const congroup_key &key,
                                  visited_t *visited)
{
	if(visited == nullptr)
	{
		visited_t own;
		return has_agent(state, key, &own);
	}
	const infrastructure_store &store = state->store();
	if(!store.has(key) || visited->count(key) != 0)
	{
		return false;
	}
	visited->insert(key);
	auto group = store.get_read(key);
	if(!group)
	{
		return false;
	}
	const char *id = key.second.c_str();
	if(key.first == k8s_kind::Pod)
	{
		const auto phase = group->tags().find(infrastructure_state::POD_STATUS_PHASE_TAG);
		if(phase != group->tags().end() && phase->second != "Running")
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "k8s_deleg: Skipping agent check for non-running pod %s",
				          id);
			}
			return false;
		}
		if(tag_is(*group, "kubernetes.pod.label.name", AGENT_NAME))
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "k8s_deleg: Found velmor-agent pod %s", id);
			}
			return true;
		}
		for(const auto &parent : group->parents())
		{
			if(parent.kind() != k8s_kind::Daemonset)
			{
				continue;
			}
			auto daemonset = store.get_read(congroup_key(parent.kind(), parent.id()));
			if(!daemonset)
			{
				break;
			}
			if(tag_is(*daemonset, "kubernetes.daemonSet.name", AGENT_NAME) ||
			   tag_is(*daemonset, "kubernetes.daemonSet.label.app", AGENT_NAME))
			{
				if(debug())
				{
					s_log.log(
					    Poco::Message::PRIO_DEBUG, __LINE__,
					    "k8s_deleg: Found velmor-agent pod %s from daemonset",
					    id);
				}
				return true;
			}
		}
	}
	else if(key.first == k8s_kind::Container)
	{
		const char *found = nullptr;
		const auto image = group->tags().find("container.image");
		if(tag_is(*group, "container.name", AGENT_NAME))
		{
			found = "k8s_deleg: Found velmor-agent container %s";
		}
		else if(tag_is(*group, "container.label.io.kubernetes.container.name", AGENT_NAME))
		{
			found = "k8s_deleg: Found velmor-agent container label in %s";
		}
		else if(image != group->tags().end() &&
		        image->second.rfind(AGENT_IMAGE_PREFIX, 0) == 0)
		{
			found = "k8s_deleg: Found velmor/agent container image in %s";
		}
		if(found != nullptr)
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, found, id);
			}
			return true;
		}
	}
	for(const auto &child : group->children())
	{
		if(has_agent(state, congroup_key(child.kind(), child.id()), visited))
		{
			return true;
		}
	}
	return false;
}
