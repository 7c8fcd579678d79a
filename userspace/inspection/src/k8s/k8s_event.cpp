#include "k8s/k8s_event.h"

#include "k8s/k8s_json.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"
#include "user_event/user_event.h"
#include "utils/epoch_time.h"
#include "utils/trovi_json.h"

#include <json/writer.h>

#include <strings.h>

#include <cctype>

const k8s_event_t::name_translation &k8s_event_t::reason_names()
{
	static const k8s_event_t::name_translation s_names = {
	    {"TerminatedAllPods", "Terminated All Pods"},
	    {"RegisteredNode", "Node Registered"},
	    {"RemovingNode", "Removing Node"},
	    {"DeletingNode", "Deleting Node"},
	    {"DeletingAllPods", "Deleting All Pods"},
	    {"TerminatingEvictedPod", "Terminating Evicted Pod"},
	    {"NodeReady", "Node Ready"},
	    {"NodeNotReady", "Node not Ready"},
	    {"NodeSchedulable", "Node is Schedulable"},
	    {"NodeNotSchedulable", "Node is not Schedulable"},
	    {"CIDRNotAvailable", "CIDR not Available"},
	    {"CIDRAssignmentFailed", "CIDR Assignment Failed"},
	    {"Starting", "Starting Kubelet"},
	    {"KubeletSetupFailed", "Kubelet Setup Failed"},
	    {"FailedMount", "Volume Mount Failed"},
	    {"NodeSelectorMismatching", "Node Selector Mismatch"},
	    {"InsufficientFreeCPU", "Insufficient Free CPU"},
	    {"InsufficientFreeMemory", "Insufficient Free Memory"},
	    {"OutOfDisk", "Out of Disk"},
	    {"HostNetworkNotSupported", "Host Network not Supported"},
	    {"NilShaper", "Undefined Shaper"},
	    {"Rebooted", "Node Rebooted"},
	    {"NodeHasSufficientDisk", "Node Has Sufficient Disk"},
	    {"NodeOutOfDisk", "Node Out of Disk Space"},
	    {"InvalidDiskCapacity", "Invalid Disk Capacity"},
	    {"FreeDiskSpaceFailed", "Free Disk Space Failed"},
	    {"Pulling", "Pulling Image"},
	    {"Pulled", "Image Pulled"},
	    {"Failed", "Container Image Pull, Create or Start Failed"},
	    {"InspectFailed", "Image Inspect Failed"},
	    {"ErrImageNeverPull", "Image NeverPull Policy Error"},
	    {"BackOff", "Back Off Container Start or Image Pull"},
	    {"Created", "Container Created"},
	    {"Started", "Container Started"},
	    {"Killing", "Killing Container"},
	    {"Unhealthy", "Container Unhealthy"},
	    {"FailedSync", "Pod Sync Failed"},
	    {"FailedValidation", "Failed Configuration Validation"},
	    {"HostPortConflict", "Host/Port Conflict"},
	    {"SuccessfulCreate", "Pod Created"},
	    {"FailedCreate", "Pod Create Failed"},
	    {"SuccessfulDelete", "Pod Deleted"},
	    {"FailedDelete", "Pod Delete Failed"},
	    {"SelectingAll", "Selecting All Pods"},
	    {"ScalingReplicaSet", "Scaling Replica Set"},
	    {"DeploymentRollbackRevisionNotFound", "No revision to roll back"},
	    {"DeploymentRollbackTemplateUnchanged", "Skipping Rollback"},
	    {"DeploymentRollback", "Rollback Done"},
	};
	return s_names;
}

namespace
{
bool tracing()
{
	return g_logger.get_severity() >= trovi_logger::SEV_TRACE;
}

void trace(const std::string &text)
{
	if(tracing())
	{
		g_logger.log(text, trovi_logger::SEV_TRACE);
	}
}

bool same_ignoring_case(const std::string &a, const std::string &b)
{
	return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Seconds of an Event's time text; newer servers may fill only "eventTime".
// 0 with an error line when there is neither.
int64_t event_time(const Json::Value &item)
{
	std::string text = get_json_string(item, "lastTimestamp");
	if(text.empty())
	{
		text = get_json_string(item, "eventTime");
	}
	if(text.empty())
	{
		g_logger.log("K8s event: cannot convert time (null, empty or not string)",
		             trovi_logger::SEV_ERROR);
		return 0;
	}
	const int64_t seconds =
	    static_cast<int64_t>(get_epoch_utc_seconds(text, "%Y-%m-%dT%H:%M:%SZ"));
	if(seconds == -1)
	{
		g_logger.log("K8s event: cannot convert [" + text + "] to epoch timestamp",
		             trovi_logger::SEV_ERROR);
	}
	g_logger.log("K8s EVENT update: time:" + std::to_string(seconds), trovi_logger::SEV_DEBUG);
	return seconds;
}
} // namespace

k8s_event_t::k8s_event_t(const std::string &name, const std::string &uid, const std::string &ns)
    : k8s_component(K8S_EVENT, name, uid, ns), m_name_translation(reason_names())
{
}

bool k8s_event_t::update(const Json::Value &item, k8s_state_t &state)
{
	const int64_t now = static_cast<int64_t>(get_epoch_utc_seconds_now());
	const Json::Value &object = k8s_json::member(item, "involvedObject");
	if(tracing())
	{
		trace("K8s EVENT: \n" + Json::FastWriter().write(item));
	}
	if(object.isNull())
	{
		g_logger.log("K8s event: cannot get involved object (null)",
		             trovi_logger::SEV_ERROR);
		m_force_delete = true;
		return false;
	}
	const std::string type = get_json_string(item, "type");
	const user_event_logger::severity sev = type == "Warning"
	                                            ? user_event_logger::SEV_EVT_ERROR
	                                            : user_event_logger::SEV_EVT_NOTICE;
	if(tracing())
	{
		trace("K8s EVENT:\nnamespace = " + get_json_string(object, "namespace") +
		      "\nname = " + get_json_string(object, "name") +
		      "\nuid = " + get_json_string(object, "uid") +
		      "\ntype = " + get_json_string(object, "kind") + "\nseverity = " + type +
		      " (" + std::to_string(static_cast<int>(sev)) + ")");
	}
	const int64_t time = event_time(item);

	std::string name = get_json_string(item, "reason");
	auto translated = m_name_translation.find(name);
	if(translated != m_name_translation.end())
	{
		name = translated->second;
	}
	std::string description = get_json_string(item, "message");
	g_logger.log("K8s EVENT message:" + description, trovi_logger::SEV_DEBUG);

	event_scope scope;
	const std::string uid = get_json_string(object, "uid");
	trace("K8s event UID:" + uid);
	if(uid.empty())
	{
		trace("K8s event: cannot obtain component UID, trying to build scope directly from "
		      "event ...");
		make_scope(object, scope);
	}
	else
	{
		trace("K8s event: seconds since event occurred:" + std::to_string(now - time));
		std::string kind;
		const k8s_component *component = state.get_component(uid, &kind);
		if(component != nullptr && !kind.empty())
		{
			const std::pair<std::string, std::string> entries[] = {
			    {"kubernetes.node.name", component->get_node_name()},
			    {"kubernetes.namespace.name", component->m_namespace},
			    {"kubernetes." + kind + ".name", component->m_name}};
			for(const auto &entry : entries)
			{
				if(!entry.second.empty())
				{
					scope.add(entry.first, entry.second,
					          event_scope::SCOPE_OP_AND);
				}
			}
		}
		else
		{
			trace("K8s event: cannot obtain component (component with UID [" + uid +
			      "] not found), trying to build scope directly from event ...");
			make_scope(object, scope);
		}
	}

	std::unordered_map<std::string, std::string> tags{{"source", "kubernetes"}};
	std::string scope_text = scope.get();
	if(scope_text.empty())
	{
		g_logger.log("Scope is empty--at least one key/value pair should be present",
		             trovi_logger::SEV_WARNING);
	}
	trovi_user_event event(static_cast<uint64_t>(time), std::move(name), std::move(description),
	                       std::move(scope_text), std::move(tags), static_cast<uint32_t>(sev));
	user_event_logger::log(event, sev);
	return true;
}

void k8s_event_t::make_scope_impl(const Json::Value &object, std::string kind, event_scope &scope,
                                  bool with_namespace)
{
	if(with_namespace)
	{
		const std::string ns = get_json_string(object, "namespace");
		if(!ns.empty())
		{
			scope.add("kubernetes.namespace.name", ns, event_scope::SCOPE_OP_AND);
		}
	}
	if(kind.empty() || !same_ignoring_case(get_json_string(object, "kind"), kind))
	{
		g_logger.log(
		    "K8s event detected but component name was empty. Scope will be empty.",
		    trovi_logger::SEV_WARNING);
		return;
	}
	const std::string name = get_json_string(object, "name");
	if(name.empty())
	{
		g_logger.log("K8s " + kind + " event detected but " + kind +
		                 " name could not be determined. Scope will be empty.",
		             trovi_logger::SEV_WARNING);
		return;
	}
	kind[0] = static_cast<char>(tolower(static_cast<unsigned char>(kind[0])));
	scope.add("kubernetes." + kind + ".name", name, event_scope::SCOPE_OP_AND);
}

void k8s_event_t::make_scope(const Json::Value &object, event_scope &scope)
{
	static const std::pair<const char *, bool> s_kinds[] = {
	    {"Pod", true},        {"ReplicationController", true},
	    {"Node", false},      {"ReplicaSet", true},
	    {"Deployment", true}, {"DaemonSet", true}};
	const std::string kind = get_json_string(object, "kind");
	for(const auto &known : s_kinds)
	{
		if(same_ignoring_case(kind, known.first))
		{
			make_scope_impl(object, known.first, scope, known.second);
			return;
		}
	}
}

void k8s_event_t::post_process(k8s_state_t &state)
{
	for(auto it = m_postponed_events.begin(); it != m_postponed_events.end();)
	{
		trace("K8s event: " + std::to_string(m_postponed_events.size()) +
		      " postponed events. post-processing event [" + it->first + "] ...");
		m_force_delete = false;
		if(update(it->second, state) || m_force_delete)
		{
			trace("K8s event: event [" + it->first + "] post-processed.");
			it = m_postponed_events.erase(it);
		}
		else
		{
			trace("K8s event: event [" + it->first + "] not post-processed. There's " +
			      std::to_string(m_postponed_events.size()) +
			      " postponed events pending.");
			++it;
		}
	}
}
