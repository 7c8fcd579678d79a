/*
 * Keeps one cluster's state current from two sources: the network layer, present when a URL was
 * given, and recorded documents handed to simulate_watch_event. Each watch step first runs
 * check_components, which brings the handlers in line with the process-wide list of kinds, and
 * then lets the network layer poll. Replay goes past the network layer through dispatchers
 * (version 1) or handlers (version 2), created on first use and kept per kind. Both ways write
 * into the same m_state, which count reads.
 */
#include "k8s/api/k8s.h"

#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "k8s/api/k8s_dummy_handler.h"
#include "k8s/api/k8s_net.h"
#include "k8s/k8s_dispatcher.h"
#include "logger/trovi_logger.h"
#include "uri/uri.h"
#include "user_event/user_event.h"

#include <json/reader.h>
#include <json/value.h>

#include <utility>

// Shared by the clients of the process: a kind erased by one client's check_components is no
// longer listed for the others either.
k8s_component::type_map k8s::m_components;

namespace
{
// Set once per process and not per client, so the capture version is logged for the first
// recognized document alone.
bool s_version_logged = false;

/** The kind a replayed document's "kind" names, or K8S_TYPE_COUNT. */
k8s_component::type replayed_kind(const std::string &kind)
{
	// Names are matched exactly, case included: "Pod" gives K8S_POD, while "pod" falls through to
	// K8S_TYPE_COUNT, which the caller treats as unrecognized.
	static const std::pair<const char *, k8s_component::type> kinds[] = {
	    {"Namespace", k8s_component::K8S_NAMESPACE},
	    {"Node", k8s_component::K8S_NODE},
	    {"Pod", k8s_component::K8S_POD},
	    {"ReplicationController", k8s_component::K8S_REPLICATIONCONTROLLER},
	    {"ReplicaSet", k8s_component::K8S_REPLICASET},
	    {"Service", k8s_component::K8S_SERVICE},
	    {"DaemonSet", k8s_component::K8S_DAEMONSET},
	    {"Deployment", k8s_component::K8S_DEPLOYMENT},
	    {"EventList", k8s_component::K8S_EVENT},
	};
	for(const auto &entry : kinds)
	{
		if(kind == entry.first)
		{
			return entry.second;
		}
	}
	return k8s_component::K8S_TYPE_COUNT;
}
} // namespace

k8s::k8s(const std::string &url, bool is_captured, std::shared_ptr<trovi_ssl> ssl,
         std::shared_ptr<trovi_bearer_token> bt, bool blocking,
         std::shared_ptr<user_event_filter_t> event_filter, ext_list_ptr_t extensions,
         bool events_only, const std::string &node_selector)
    : m_state(is_captured, 2), m_event_filter(event_filter)
{
	if(!url.empty())
	{
		// The network layer gets this object and m_state to work on, so it must not outlive either
		// of them.
		m_net = std::make_unique<k8s_net>(*this, m_state, url, ssl, bt, event_filter,
		                                  blocking, node_selector);
	}
	// The URL may carry a user name and password, so it goes through hide_credentials before it
	// reaches the log.
	g_logger.log(
	    "Creating K8s object for [" +
	        (url.empty() ? std::string("capture replay") : uri::hide_credentials(url)) + "]",
	    trovi_logger::SEV_DEBUG);
	// The first client decides the list. A later one built while it still has entries leaves here,
	// and its events_only, event_filter and extensions add no kind.
	if(!m_components.empty())
	{
		return;
	}
	// With events_only the kinds are reduced to Events even when no event filter is given;
	// check_components then creates no handler for them.
	if(events_only)
	{
		m_components.emplace(k8s_component::K8S_EVENT, "events");
		return;
	}
	for(const k8s_component::type kind :
	    {k8s_component::K8S_NODE, k8s_component::K8S_NAMESPACE, k8s_component::K8S_POD,
	     k8s_component::K8S_REPLICATIONCONTROLLER, k8s_component::K8S_SERVICE})
	{
		m_components.emplace(kind, k8s_component::get_name(kind));
	}
	if(event_filter)
	{
		m_components.emplace(k8s_component::K8S_EVENT, "events");
	}
	if(!extensions)
	{
		return;
	}
	// Only these three extension names are known; another name in the set is passed over without a
	// message.
	for(const std::string &name : *extensions)
	{
		if(name == "daemonsets")
		{
			m_components.emplace(k8s_component::K8S_DAEMONSET, name);
		}
		else if(name == "deployments")
		{
			m_components.emplace(k8s_component::K8S_DEPLOYMENT, name);
		}
		else if(name == "replicasets")
		{
			m_components.emplace(k8s_component::K8S_REPLICASET, name);
		}
	}
}

k8s::~k8s()
{
	if(m_net)
	{
		// Watching is stopped while m_state and the handler maps still exist, and only then is the
		// layer destroyed.
		m_net->stop_watching();
		m_net.reset();
	}
}

void k8s::watch()
{
	if(!m_net)
	{
		return;
	}
	// Runs before the poll so that a newly listed kind has its handler, and a failed one is
	// dropped or put off, by the time the network layer steps.
	check_components();
	m_net->watch();
}

void k8s::stop_watch()
{
	if(m_net)
	{
		m_net->stop_watching();
	}
}

void k8s::cleanup()
{
	// Afterwards watch and stop_watch return at once and check_components throws, while count and
	// replay go on working on m_state.
	m_net.reset();
}

void k8s::check_components()
{
	if(!m_net)
	{
		throw trovi_exception("K8s net object is null.");
	}
	// The loop has no step of its own: erase already returns the next entry, so each branch moves
	// the iterator itself.
	for(auto it = m_components.begin(); it != m_components.end();)
	{
		const auto registered = m_net->handlers().find(it->first);
		// An entry with a null handler counts as missing and is created again.
		if(registered == m_net->handlers().end() || !registered->second)
		{
			// Events without a filter stay in the shared list but get no handler here, as another
			// client may have a filter.
			if(it->first != k8s_component::K8S_EVENT || m_event_filter)
			{
				m_net->add_handler(*it);
			}
			++it;
			continue;
		}
		const std::shared_ptr<k8s_api_error> error = registered->second->api_error();
		// Codes up to 399 are not failures: 302 leaves the handler alone, 403 goes on to the
		// handling below.
		if(!error || error->code() <= 399)
		{
			++it;
			continue;
		}
		// Name and reason are copied out now because remove_handler may destroy the handler they
		// come from.
		const std::string name = registered->second->name();
		// The server's texts are cut to 100 and 300 characters to keep a long error page from
		// flooding the log.
		const std::string why = "HTTP error " + std::to_string(error->code()) +
		                        ", reason: " + error->reason().substr(0, 100) +
		                        ", message: " + error->message().substr(0, 300);
		// A 404 drops an optional kind for good, but a critical kind with the same 404 is asked
		// again later.
		if(error->code() == 404 && !k8s_component::is_critical(it->first))
		{
			// Not served here: asking again would only bring the same answer.
			g_logger.log("K8s: removing " + name + " due to " + why,
			             trovi_logger::SEV_WARNING);
			// The handler goes first because its key is read from the list entry, which the erase
			// destroys.
			m_net->remove_handler(it->first);
			it = m_components.erase(it);
			continue;
		}
		// A refusal may be lifted (a role bound late, an authorizer not synced
		// yet), a server error may pass: the kind is asked again later.
		m_net->retry_later(it->first, why);
		++it;
	}
}

std::size_t k8s::count(k8s_component::type kind) const
{
	switch(kind)
	{
	case k8s_component::K8S_NODE:
		return m_state.m_nodes.size();
	case k8s_component::K8S_NAMESPACE:
		return m_state.m_namespaces.size();
	case k8s_component::K8S_POD:
		return m_state.m_pods.size();
	case k8s_component::K8S_REPLICATIONCONTROLLER:
		return m_state.m_replication_controllers.size();
	case k8s_component::K8S_SERVICE:
		return m_state.m_services.size();
	case k8s_component::K8S_EVENT:
		return m_state.m_events.size();
	case k8s_component::K8S_REPLICASET:
		return m_state.m_replica_sets.size();
	case k8s_component::K8S_DAEMONSET:
		return m_state.m_daemon_sets.size();
	case k8s_component::K8S_DEPLOYMENT:
		return m_state.m_deployments.size();
	// K8S_TYPE_COUNT ends up here too, since it is a bound and has no container in the state.
	default:
		throw trovi_exception("Unknown component " + std::to_string(kind));
	}
}

void k8s::simulate_watch_event(const std::string &json, int version)
{
	Json::Value root;
	if(!Json::Reader().parse(json, root, false))
	{
		g_logger.log("Error parsing JSON", trovi_logger::SEV_ERROR);
		return;
	}
	// Only an object can name its kind; anything else is as unusable as no kind.
	const Json::Value &kind = root.isObject() ? root["kind"] : Json::Value::nullSingleton();
	if(!kind.isString())
	{
		g_logger.log("Component type not found in JSON", trovi_logger::SEV_ERROR);
		return;
	}
	// The type is settled while root is intact: kind refers into root, which the version 2 path
	// moves away at the end.
	const k8s_component::type type = replayed_kind(kind.asString());
	if(type == k8s_component::K8S_TYPE_COUNT)
	{
		g_logger.log("Unrecognized component type: " + kind.asString(),
		             trovi_logger::SEV_ERROR);
		return;
	}
	if(!s_version_logged)
	{
		g_logger.log("K8s capture version: " + std::to_string(version),
		             trovi_logger::SEV_DEBUG);
		s_version_logged = true;
	}
	if(version == 1)
	{
		// A reference to the map's slot, so the dispatcher made below is stored and serves later
		// documents of the same kind.
		std::unique_ptr<k8s_dispatcher> &dispatcher = m_dispatch_map[type];
		if(!dispatcher)
		{
			dispatcher = std::make_unique<k8s_dispatcher>(type, m_state, nullptr);
		}
		dispatcher->extract_data(root, false);
		return;
	}
	if(version != 2)
	{
		// Unusable documents are logged and skipped, but an unknown version throws. The check
		// comes after the kind checks, so a document without a usable kind never gets this far.
		throw trovi_exception("K8s capture: invalid capture version (" +
		                      std::to_string(version) + ")");
	}
	// These handlers are separate from those of the network layer. They get no collector and an
	// empty URL, and depend on a dummy handler that is ready from the start.
	std::shared_ptr<k8s_handler> &handler = m_handler_map[type];
	if(!handler)
	{
		handler = k8s_net::make_handler(m_state, type, false,
		                                std::make_shared<k8s_dummy_handler>(), nullptr, "",
		                                nullptr, nullptr, false, nullptr, "");
	}
	if(!handler)
	{
		throw trovi_exception("K8s capture replay: error creating " +
		                      k8s_component::get_name(type) + " handler");
	}
	handler->handle_json(std::move(root));
}
