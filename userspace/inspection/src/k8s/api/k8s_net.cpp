/*
 * Builds, polls, drops and remakes the handlers of the watched Kubernetes kinds. add_handler puts
 * a handler into m_handlers together with the one it depends on, and watch polls the map. A failed
 * or expired handler is erased there and leaves an entry in m_retries, which add_handler consults
 * before making the kind again and note_recovery deletes once the kind works. watch makes no
 * handlers itself, so a dropped kind returns only through another add_handler call.
 */
#include "k8s/api/k8s_net.h"

#include "http/socket_collector.h"
#include "http/socket_data_handler.h"
#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "k8s/api/k8s_daemonset_handler.h"
#include "k8s/api/k8s_deployment_handler.h"
#include "k8s/api/k8s_dummy_handler.h"
#include "k8s/api/k8s_event_handler.h"
#include "k8s/api/k8s_namespace_handler.h"
#include "k8s/api/k8s_node_handler.h"
#include "k8s/api/k8s_replicaset_handler.h"
#include "k8s/api/k8s_replicationcontroller_handler.h"
#include "k8s/k8s_pod_handler.h"
#include "k8s/k8s_service_handler.h"
#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"
#include "uri/uri.h"
#include "user_event/user_event.h"
#include "utils/trovi_strings.h"

#include <algorithm>

namespace
{
// The clock is monotonic, so a change of the wall clock neither shortens nor stretches a retry
// pause. Fractions are cut: 2,500,000 ns gives 2 ms.
uint64_t now_ms()
{
	return libtrovi::get_platform()->monotonic_ns() / 1000000;
}
} // namespace

// Opens no watch: the handler map starts empty and m_stopped stays true until the first watch
// call. The state is held by reference and must outlive this object.
k8s_net::k8s_net(k8s &, k8s_state_t &state, const std::string &url, std::shared_ptr<trovi_ssl> ssl,
                 std::shared_ptr<trovi_bearer_token> bt,
                 std::shared_ptr<user_event_filter_t> event_filter, bool blocking_socket,
                 const std::string &node_selector)
    : m_state(state), m_collector(std::make_shared<k8s_handler::collector_t>()),
      m_uri(std::make_unique<uri>(url)), m_ssl(std::move(ssl)), m_bt(std::move(bt)),
      m_blocking_socket(blocking_socket), m_event_filter(std::move(event_filter)),
      m_node_selector(node_selector)
{
}

k8s_net::~k8s_net()
{
	cleanup();
}

// Static and without side effects on any k8s_net: the caller decides where the handler is kept.
// The event filter reaches only the event handler and the node selector only the pod handler. The
// dependency may be null when its kind has no handler yet; add_handler fills it in later.
k8s_handler::ptr_t k8s_net::make_handler(k8s_state_t &state, k8s_component::type kind, bool connect,
                                         k8s_handler::ptr_t dependency,
                                         k8s_handler::collector_ptr_t collector,
                                         const std::string &url, std::shared_ptr<trovi_ssl> ssl,
                                         std::shared_ptr<trovi_bearer_token> bt, bool blocking,
                                         std::shared_ptr<user_event_filter_t> event_filter,
                                         const std::string &node_selector)
{
	const std::string version = "1.1";
	switch(kind)
	{
	case k8s_component::K8S_NODE:
		return std::make_shared<k8s_node_handler>(state, dependency, collector, url,
		                                          version, ssl, bt, connect, blocking);
	case k8s_component::K8S_NAMESPACE:
		return std::make_shared<k8s_namespace_handler>(state, dependency, collector, url,
		                                               version, ssl, bt, connect, blocking);
	case k8s_component::K8S_POD:
		return std::make_shared<k8s_pod_handler>(state, dependency, collector, url, version,
		                                         ssl, bt, connect, blocking, node_selector);
	case k8s_component::K8S_REPLICATIONCONTROLLER:
		return std::make_shared<k8s_replicationcontroller_handler>(
		    state, dependency, collector, url, version, ssl, bt, connect, blocking);
	case k8s_component::K8S_SERVICE:
		return std::make_shared<k8s_service_handler>(state, dependency, collector, url,
		                                             version, ssl, bt, connect, blocking);
	case k8s_component::K8S_EVENT:
		return std::make_shared<k8s_event_handler>(state, dependency, collector, url,
		                                           version, ssl, bt, connect, blocking,
		                                           event_filter);
	case k8s_component::K8S_REPLICASET:
		return std::make_shared<k8s_replicaset_handler>(
		    state, dependency, collector, url, version, ssl, bt, connect, blocking);
	case k8s_component::K8S_DAEMONSET:
		return std::make_shared<k8s_daemonset_handler>(state, dependency, collector, url,
		                                               version, ssl, bt, connect, blocking);
	case k8s_component::K8S_DEPLOYMENT:
		return std::make_shared<k8s_deployment_handler>(
		    state, dependency, collector, url, version, ssl, bt, connect, blocking);
	default:
		return nullptr;
	}
}

// Nodes and events get a fresh dummy on each call, so two results for them never compare equal.
// For the other kinds the result is the handler now in the map, or null while that kind is absent
// or dropped.
k8s_handler::ptr_t k8s_net::get_dependency_handler(const handler_map_t &handlers,
                                                   k8s_component::type kind)
{
	// Without this check an unknown value would reach the default case and be given pods as its
	// dependency. The test relies on K8S_NODE being the lowest kind and K8S_DEPLOYMENT the
	// highest.
	if(kind > k8s_component::K8S_DEPLOYMENT || kind < k8s_component::K8S_NODE)
	{
		throw trovi_exception("Invalid K8s component type:" + std::to_string(kind));
	}
	k8s_component::type dependency;
	switch(kind)
	{
	case k8s_component::K8S_NODE:
	case k8s_component::K8S_EVENT:
		return std::make_shared<k8s_dummy_handler>();
	case k8s_component::K8S_NAMESPACE:
		dependency = k8s_component::K8S_NODE;
		break;
	case k8s_component::K8S_POD:
		dependency = k8s_component::K8S_NAMESPACE;
		break;
	// Services, replication controllers, replica sets, daemon sets and deployments all wait for
	// pods.
	default:
		dependency = k8s_component::K8S_POD;
		break;
	}
	const auto it = handlers.find(dependency);
	return it == handlers.end() ? nullptr : it->second;
}

k8s_handler::ptr_t k8s_net::get_dependency_handler(const handler_map_t &handlers,
                                                   const k8s_component::component_pair &component)
{
	return get_dependency_handler(handlers, component.first);
}

void k8s_net::add_handler(const k8s_component::component_pair &component)
{
	// An entry that holds a null pointer does not count as existing and is replaced below.
	if(m_handlers.find(component.first) != m_handlers.end() && m_handlers[component.first])
	{
		g_logger.log("K8s: component " + component.second + " already exists.",
		             trovi_logger::SEV_TRACE);
		return;
	}
	// While the pause after a failure runs, the call returns without a log line, so a caller may
	// simply ask again at every step. An entry whose due_ms is 0, as the first expiry leaves it,
	// does not delay anything.
	const auto failed = m_retries.find(component.first);
	if(failed != m_retries.end() && now_ms() < failed->second.due_ms)
	{
		return;
	}
	k8s_handler::ptr_t handler = make_handler(
	    m_state, component.first, true, get_dependency_handler(m_handlers, component.first),
	    m_collector, m_uri->to_string(true), m_ssl, m_bt, m_blocking_socket, m_event_filter,
	    m_node_selector);
	if(!handler)
	{
		const std::string text =
		    "K8s: invalid component type encountered while creating handler: " +
		    component.second + " (" + std::to_string(component.first) + ")";
		if(k8s_component::is_critical(component))
		{
			throw trovi_exception(text);
		}
		g_logger.log(text, trovi_logger::SEV_ERROR);
		return;
	}
	if(handler->name() == "events")
	{
		if(m_machine_id.empty())
		{
			g_logger.log(
			    "K8s machine ID (MAC) is empty - scope may not be available for " +
			        handler->name(),
			    trovi_logger::SEV_WARNING);
		}
		handler->set_machine_id(m_machine_id);
	}
	// The handler must be in the map before the loop below, which finds the waiting kinds by
	// looking their dependency up there. A remade pod handler, for example, is handed to an
	// existing service handler, which would otherwise keep pointing at the dropped one.
	m_handlers[component.first] = handler;
	// Those that waited for the kind's last handler wait for this one now.
	for(const auto &[kind, other] : m_handlers)
	{
		if(kind != component.first && other &&
		   get_dependency_handler(m_handlers, kind) == handler)
		{
			other->set_dependency(handler);
		}
	}
	g_logger.log("K8s: created " + component.second + " handler.", trovi_logger::SEV_INFO);
}

// False while the dependency is missing from the map as well as while it is not ready, so a kind
// whose dependency was just dropped has to wait again.
bool k8s_net::has_dependency(const k8s_component::component_pair &component)
{
	const k8s_handler::ptr_t dependency = get_dependency_handler(m_handlers, component);
	return dependency && dependency->ready();
}

void k8s_net::remove_from_collector(const k8s_handler::ptr_t &handler)
{
	if(!handler || !handler->get_http())
	{
		return;
	}
	auto it = m_collector->find(handler->get_http());
	m_collector->remove(it);
}

// The pause is computed before the failure is counted, so the first one waits the minimum. With a
// minimum of 1000 ms and a cap of 30000, successive pauses are 1000, 2000, 4000, 8000, 16000 and
// then 30000. Capping the shift at 30 stops a long series from shifting by more than the type's
// width.
int64_t k8s_net::pause_next(k8s_component::type kind, bool gone)
{
	retry &r = m_retries[kind];
	const k8s_handler::limits &limits = k8s_handler::get_limits();
	const int64_t pause = std::min(limits.backoff_max_ms,
	                               limits.backoff_min_ms << std::min<uint32_t>(r.failures, 30));
	r.failures++;
	// Once set, the flag lasts for the whole series: a plain connection failure in between does
	// not relax what note_recovery demands.
	r.gone = r.gone || gone;
	r.due_ms = now_ms() + static_cast<uint64_t>(pause);
	return pause;
}

// Takes the iterator by reference and leaves it on the next handler, so a loop must not advance it
// again. pause_next has to run before the log line, whose severity depends on the count being 1
// for a first failure.
void k8s_net::drop_failed(handler_map_t::iterator &it, const std::string &name,
                          const std::string &why)
{
	const int64_t pause = pause_next(it->first, false);
	// The first failure of a series is the owner's news; the retries are not.
	g_logger.log(
	    "K8s: " + name + " connection error, removing component." +
	        (why.empty() ? std::string() : " " + trovi_utils::escape_control(why, 300) + ".") +
	        " Asking again in " + std::to_string(pause) + " ms.",
	    m_retries[it->first].failures == 1 ? trovi_logger::SEV_ERROR : trovi_logger::SEV_DEBUG);
	// The socket is found through the handler, so it has to leave the collector before the map
	// entry is erased.
	remove_from_collector(it->second);
	it = m_handlers.erase(it);
	g_logger.log("K8s: " + name + " removed from watched endpoints.", trovi_logger::SEV_DEBUG);
}

// Moves the iterator on as drop_failed does. If the kind has no open series, the first expiry
// costs no pause, the second waits the minimum and the third twice that, up to the cap.
void k8s_net::drop_expired(handler_map_t::iterator &it, const std::string &name)
{
	// A server that answers every watch with 410 must not make the client
	// list as fast as it can: the lists after the first wait as failures do.
	const bool first = m_retries.find(it->first) == m_retries.end();
	const int64_t pause = first ? 0 : pause_next(it->first, true);
	if(first)
	{
		m_retries[it->first].gone = true;
	}
	g_logger.log("K8s " + name + ": " + it->second->expired_why() + " from " +
	                 m_uri->to_string(false) + ", listing again" +
	                 (pause > 0 ? " in " + std::to_string(pause) + " ms" : std::string()),
	             first ? trovi_logger::SEV_INFO : trovi_logger::SEV_DEBUG);
	remove_from_collector(it->second);
	it = m_handlers.erase(it);
}

// Called after each poll that did not throw. An API error of 400 or above, such as 403, keeps the
// series open even though the handler is ready, so the next failure continues the longer pauses.
void k8s_net::note_recovery(k8s_component::type kind, const k8s_handler &handler,
                            const std::string &name)
{
	const auto failed = m_retries.find(kind);
	// A refusal also makes a handler ready: only a list without error is a
	// return; after a version was gone, only a watch that delivers.
	if(failed == m_retries.end() || !handler.ready() ||
	   (handler.api_error() && handler.api_error()->code() > 399) ||
	   (failed->second.gone && !handler.watch_delivered()))
	{
		return;
	}
	// A series of one expiry alone has a count of 0 and ends without a message.
	if(failed->second.failures > 0)
	{
		g_logger.log("K8s: " + name + " is watched again after " +
		                 std::to_string(failed->second.failures) + " failed connections.",
		             trovi_logger::SEV_INFO);
	}
	m_retries.erase(failed);
}

// In each round the iterator is either advanced here or moved by the drop functions when they
// erase. Expiry is tested before the connection error, so an expired handler takes the path that
// can list again at once.
void k8s_net::watch()
{
	m_stopped = false;
	// However many kinds read a blocking list in it, the step ends in time.
	const uint64_t step_end =
	    now_ms() + static_cast<uint64_t>(k8s_handler::get_limits().list_deadline_ms);
	for(auto it = m_handlers.begin(); it != m_handlers.end();)
	{
		const std::string &name = k8s_component::get_name(it->first);
		if(!it->second)
		{
			g_logger.log("K8s: " + name + " handler is null.",
			             trovi_logger::SEV_WARNING);
			++it;
			continue;
		}
		if(it->second->expired())
		{
			// Made again: its list replaces what the watch missed.
			drop_expired(it, name);
			continue;
		}
		// Stays empty when the handler itself reports a connection error; drop_failed then logs no
		// reason.
		std::string why;
		if(!it->second->connection_error())
		{
			it->second->set_step_end(step_end);
			try
			{
				it->second->collect_data();
				note_recovery(it->first, *it->second, name);
				++it;
				continue;
			}
			catch(const std::exception &e)
			{
				// One kind's failure must not end the step for the others.
				why = std::string(e.what()).substr(0, 300);
			}
		}
		drop_failed(it, name, why);
	}
}

// Does nothing, and counts no failure, if the kind has no handler at the moment.
void k8s_net::retry_later(k8s_component::type kind, const std::string &why)
{
	auto it = m_handlers.find(kind);
	if(it != m_handlers.end())
	{
		drop_failed(it, k8s_component::get_name(kind), why);
	}
}

// Unlike retry_later this records no failure and sets no pause.
void k8s_net::remove_handler(k8s_component::type kind)
{
	const auto it = m_handlers.find(kind);
	if(it == m_handlers.end())
	{
		return;
	}
	remove_from_collector(it->second);
	m_handlers.erase(it);
}

// Empties the collector but keeps the handlers in the map. The flag makes repeated calls return
// early until watch clears it.
void k8s_net::stop_watching()
{
	if(m_stopped)
	{
		return;
	}
	m_stopped = true;
	m_collector->remove_all();
}

// Sockets leave the collector before the map lets go of the handlers. The retry entries are kept.
void k8s_net::cleanup()
{
	stop_watching();
	m_handlers.clear();
}

void k8s_net::set_machine_id(const std::string &id)
{
	m_machine_id = id;
	const auto it = m_handlers.find(k8s_component::K8S_EVENT);
	if(it != m_handlers.end() && it->second)
	{
		it->second->set_machine_id(id);
	}
}
