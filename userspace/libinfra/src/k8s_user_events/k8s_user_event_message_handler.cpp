/*
 * Turns messages from the companion's Kubernetes event stream into user events. subscribe stores
 * the filter and calls connect, which requests the stream with on_stream as its callback; refresh
 * then polls the client, and on_stream passes good messages to handle_event, where they are
 * filtered, checked against the pending queue, scoped and logged. m_subscribed and m_stream_active
 * steer reconnection: a failure clears the second, and on_stream or a later refresh calls connect
 * again, at the pace of m_connect_timer. Until the owner sets m_event_queue_set, refresh does
 * nothing.
 */
#include "k8s_user_events/k8s_user_event_message_handler.h"

#include "config/type_config.h"
#include "cvclient/cvclient.h"
#include "infrastructure_state/infrastructure_state.h"
#include "k8s/k8s_event.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "user_event/user_event.h"
#include "utils/trovi_utils.h"
#include "vxc_internal.pb.h"

#include <cctype>

namespace
{
const log_sink s_log(__FILE__, "");
const uint64_t c_ns_per_s = 1000000000ULL;
// An event more than this many pending ones is dropped.
const size_t c_queue_limit = 99;

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

std::string lower(std::string text)
{
	for(char &c : text)
	{
		// tolower is undefined for negative values other than EOF, which a plain char can hold,
		// hence the cast to unsigned char.
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	return text;
}

// The trovi library's reason names, and those only the companion reports.
const std::unordered_map<std::string, std::string> &name_table()
{
	// Built on the first call and shared afterwards; each handler copies it into its own
	// m_name_translation.
	static const std::unordered_map<std::string, std::string> names = []
	{
		std::unordered_map<std::string, std::string> all = k8s_event_t::reason_names();
		// insert leaves existing keys alone, so a reason the library already names keeps the
		// library's text.
		all.insert({
		    {"RecreatingFailedPod", "Recreating Failed Pod"},
		    {"CreatingLoadBalancerFailed", "Error creating load balancer"},
		    {"CleanupLoadBalancerFailed", "Error cleaning up load balancer"},
		    {"DeletingLoadBalancer", "Deleting load balancer"},
		    {"DeletingLoadBalancerFailed", "Error deleting load balancer"},
		    {"DeletedLoadBalancer", "Deleted load balancer"},
		    {"UnAvailableLoadBalancer",
		     "There are no available nodes for LoadBalancer service"},
		    {"UpdatedLoadBalancer", "Updated load balancer with new hosts"},
		    {"UpdateLoadBalancerFailed", "Error updating load balancer with new hosts"},
		    {"SyncLoadBalancerFailed", "Error syncing load balancer"},
		    {"SelectorRequired", "Selector is required"},
		    {"InvalidSelector", "Couldn't convert selector for HPA"},
		    {"FailedConvertHPA", "Failed to convert HPA"},
		    {"FailedGetScale", "The HPA failed to get the current scale"},
		    {"FailedComputeMetricsReplicas",
		     "Failed to compute desired number of replicas"},
		    {"FailedRescale", "Failed to rescale HPA"},
		    {"FailedUpdateStatus", "Failed to update status for HPA"},
		});
		return all;
	}();
	return names;
}

bool passes(const user_event_filter_t &filter, const vxc_internal::k8s_user_event &event)
{
	// A permit-all entry lets everything through, even an event without an object or a reason.
	if(filter.get(user_event_meta_t::PERMIT_ALL) != filter.end())
	{
		return true;
	}
	if(!event.has_obj() || event.obj().kind().empty())
	{
		return false;
	}
	const std::string &kind = event.obj().kind();
	// Either the whole kind is allowed or this reason is listed for it. An event with an empty
	// reason can pass only by the first way.
	return filter.allows_all(kind) ||
	       (!event.reason().empty() && filter.has(kind, event.reason()));
}
} // namespace

// This value and the next are read in connect for each request, so a change reaches the companion
// only when a stream is next opened.
type_config<uint32_t> k8s_user_event_message_handler::c_event_queue_len(
    100, "set the user event queue length in corvell", "go_k8s_user_events_queue_len", "", "");
type_config<bool> k8s_user_event_message_handler::c_collect_debug_events(
    false, "enable collection of all events through corvell", "go_k8s_user_events_debug", "", "");

k8s_user_event_message_handler::k8s_user_event_message_handler(
    uint64_t poll_interval_ns, std::string root_dir, std::function<bool()> delegation_check,
    infrastructure_state *state)
    : m_cvclient(std::make_unique<cvclient>(root_dir)), m_name_translation(name_table()),
      m_delegation_check(std::move(delegation_check)), m_infra_state(state)
{
	m_poll_timer.m_interval_ns = poll_interval_ns;
	// One minute between connection attempts until subscribe sets its own interval.
	m_connect_timer.m_interval_ns = 60 * c_ns_per_s;
	// The callback keeps a raw this pointer, which is why the class must stay neither copyable nor
	// movable.
	m_event_callback = [this](bool ok, google::protobuf::Message *message)
	{ on_stream(ok, message); };
}

// Defined here because the header only forward-declares cvclient, and the unique_ptr needs the
// complete type to delete it.
k8s_user_event_message_handler::~k8s_user_event_message_handler() = default;

void k8s_user_event_message_handler::subscribe(uint64_t reconnect_interval_s,
                                               std::shared_ptr<user_event_filter_t> filter)
{
	// Stored before connecting, since handle_event drops whatever arrives while there is no
	// filter.
	m_filter = std::move(filter);
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "k8s_user_event: Subscribe to k8s event messages, reconnect interval: %ld sec",
	          static_cast<long>(reconnect_interval_s));
	m_connect_timer.m_interval_ns = reconnect_interval_s * c_ns_per_s;
	connect(trovi_utils::get_current_time_ns());
}

void k8s_user_event_message_handler::connect(uint64_t ts)
{
	// Tested before the timer, so an attempt made while a stream is open does not use up the
	// interval.
	if(m_stream_active)
	{
		s_log.log(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "k8s_user_event: Ignoring k8s message connection attempt because an RPC is "
		    "already active");
		return;
	}
	if(!m_connect_timer.due(ts))
	{
		return;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "k8s_user_event: Connect to k8s event messages");
	vxc_internal::k8sEventsStreamRequest request;
	request.set_user_event_queue_len(c_event_queue_len.get_value());
	request.set_collect_debug_events(c_collect_debug_events.get_value());
	for(const auto &type : infrastructure_state::c_k8s_include_types.get_value())
	{
		request.add_include_types(type);
	}
	m_cvclient->get_k8s_events(request, m_event_callback);
	m_subscribed = true;
	m_stream_active = true;
	// Started only when a request was really made; the early returns above leave the timer as it
	// was.
	m_connect_timer.ran(ts);
}

void k8s_user_event_message_handler::refresh(uint64_t ts)
{
	if(!m_event_queue_set)
	{
		return;
	}
	if(m_stream_active)
	{
		if(m_poll_timer.due(ts))
		{
			// Delivers waiting responses through on_stream, which may clear m_stream_active and
			// reconnect before this call returns.
			m_cvclient->process_queue();
			m_poll_timer.ran(ts);
		}
	}
	else if(m_subscribed)
	{
		connect(ts);
	}
}

// Tries to reopen the stream without waiting for the next refresh. connect still applies its own
// checks, so an open stream or a timer that is not due makes this a no-op.
void k8s_user_event_message_handler::reset_connection()
{
	if(m_subscribed)
	{
		connect(trovi_utils::get_current_time_ns());
	}
}

void k8s_user_event_message_handler::on_stream(bool ok, google::protobuf::Message *message)
{
	// A failed or ended stream is handled whatever the delegation: dropped, it
	// would leave the stream marked open and never reopened.
	if(!ok)
	{
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "k8s_user_event: Error while receiving k8s event message. Reset and retry.");
		// Must be cleared before connect, which ignores attempts while a stream counts as active.
		// If the timer is not due yet, connect returns without a request and refresh tries again
		// later.
		m_stream_active = false;
		if(m_subscribed)
		{
			connect(trovi_utils::get_current_time_ns());
		}
		return;
	}
	// Asked for each message, so a change of delegation takes effect without reopening the stream.
	// With no check function every message is handled.
	if(m_delegation_check && !m_delegation_check())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "k8s_user_event: not delegated, skip event");
		return;
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "k8s_user_event: Got k8s event message.");
	// The cast is unchecked: it relies on this callback being registered for the event stream
	// alone.
	handle_event(static_cast<vxc_internal::k8s_user_event *>(message), m_infra_state);
}

void k8s_user_event_message_handler::send_k8s_option(const std::string &key,
                                                     const std::string &value)
{
	// The callback captures nothing, so it does not depend on this handler still existing when the
	// answer comes. It looks at the message only after testing ok.
	m_cvclient->set_k8s_option(
	    key, value,
	    [](bool ok, google::protobuf::Message *message)
	    {
		    if(!ok)
		    {
			    s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			              "k8s_user_event: Error setting k8s option");
			    return;
		    }
		    const auto *result = static_cast<vxc_internal::k8s_option_result *>(message);
		    s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		              "k8s_user_event: Got option result message, success: %s, message: %s",
		              result->successful() ? "true" : "false", result->errstr().c_str());
	    });
}

// Only sends the option to the companion; the subscription flags and the stream request are left
// untouched. The same holds for stop_event_stream.
void k8s_user_event_message_handler::start_event_stream()
{
	send_k8s_option("events", "start");
}

void k8s_user_event_message_handler::stop_event_stream()
{
	send_k8s_option("events", "stop");
}

std::string k8s_user_event_message_handler::translate_name(const std::string &reason) const
{
	const auto found = m_name_translation.find(reason);
	return found == m_name_translation.end() ? reason : found->second;
}

void k8s_user_event_message_handler::handle_event(vxc_internal::k8s_user_event *event,
                                                  infrastructure_state *state)
{
	if(!m_filter)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "k8s_user_event: no filter found");
		return;
	}
	// Valid without an object too: the protobuf getter then returns a default instance, whose kind
	// is empty.
	const std::string &kind = event->obj().kind();
	if(!passes(*m_filter, *event))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "k8s_user_event: no filter match for %s, %s", kind.c_str(),
		          event->reason().c_str());
		return;
	}
	// With 99 events pending this one still goes on; with 100 it is dropped. Without a queue there
	// is no limit.
	if(m_event_queue && m_event_queue->size() > c_queue_limit)
	{
		// One overflow event is emitted for a run of drops. The flag is cleared by the next
		// matching event that finds room, so a later run is reported again.
		if(!m_overflow_reported)
		{
			trovi_user_event::emit_event_overflow("Kubernetes", m_machine_id,
			                                      "velmor-agent");
			m_overflow_reported = true;
		}
		return;
	}
	m_overflow_reported = false;
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "k8s_user_event: filter match for %s, %s",
	          kind.c_str(), event->reason().c_str());
	event_scope scope;
	std::unordered_map<std::string, std::string> tags{{"source", "kubernetes"}};
	// The time is cast to an unsigned type below, where a negative value would become a huge one.
	if(event->last_timestamp() <= 0)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "k8s_user_event: new event, bad timestamp %ld",
		          static_cast<long>(event->last_timestamp()));
		return;
	}
	if(event->has_obj())
	{
		const auto &obj = event->obj();
		int found = 0;
		if(!obj.kind().empty() && !obj.uid().empty() && state != nullptr)
		{
			// The kind is lowered as a whole here: ReplicaSet with uid abc gives the key
			// k8s_replicaset, abc.
			const congroup_key key("k8s_" + lower(obj.kind()), obj.uid());
			found = state->get_scope_names(key, &scope);
			const std::string cluster = state->get_k8s_cluster_name();
			// Added even when the lookup found no names, so the fallback below then extends a
			// scope that already holds the cluster.
			if(!cluster.empty())
			{
				scope.add("kubernetes.cluster.name", cluster,
				          event_scope::SCOPE_OP_AND);
			}
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "k8s_user_event: got %d scopes for %s:%s", found,
			          key.first.c_str(), key.second.c_str());
		}
		// Also reached when the lookup was skipped for want of a kind, a uid or a state.
		if(found <= 0)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "k8s_user_event: falling back to legacy scope for %s:%s",
			          obj.kind().c_str(), obj.uid().c_str());
			if(!obj.namespace_().empty())
			{
				scope.add("kubernetes.namespace.name", obj.namespace_(),
				          event_scope::SCOPE_OP_AND);
			}
			if(!obj.kind().empty() && !obj.name().empty())
			{
				// Only the first letter is lowered, unlike in the key above: ReplicaSet gives
				// kubernetes.replicaSet.name. The test for an empty kind protects the access to
				// the first character.
				std::string kind_key = obj.kind();
				kind_key[0] = static_cast<char>(
				    std::tolower(static_cast<unsigned char>(kind_key[0])));
				scope.add("kubernetes." + kind_key + ".name", obj.name(),
				          event_scope::SCOPE_OP_AND);
			}
		}
	}
	// The companion's severities: an error for warnings, a notice for the rest.
	const auto severity = event->type() == "Warning" ? user_event_logger::SEV_EVT_ERROR
	                                                 : user_event_logger::SEV_EVT_NOTICE;
	// An empty scope is only warned about; the event is still sent.
	if(scope.get().empty())
	{
		g_logger.log("Scope is empty--at least one key/value pair should be present",
		             trovi_logger::SEV_WARNING);
	}
	trovi_user_event out(static_cast<uint64_t>(event->last_timestamp()),
	                     translate_name(event->reason()), std::string(event->message()),
	                     std::string(scope.get()), std::move(tags), severity);
	// Checked here so that the event's text is not built when it would not be logged.
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "k8s_user_event: new event update: %s", out.to_string().c_str());
	}
	user_event_logger::log(out, severity);
}
