// The companion's resources stream (request, batches, reset and reconnection,
// the connectivity user event, the backend-push wait) and the periodic
// refresh driven by the analyzer's event times.
#include "infrastructure_state/infrastructure_state.h"

#include "cvclient/cvclient.h"
#include "features/feature_manager.h"
#include "infrastructure_state/infrastructure_state_impl.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "savefile/morv_machine_info.h"
#include "user_event/user_event.h"
#include "utils/trovi_utils.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace
{
const log_sink s_log(__FILE__, "");

const uint64_t NS_PER_S = 1000000000ULL;

// Wraps the sink's level test so that callers can skip building log arguments that would be thrown
// away.
bool enabled(Poco::Message::Priority priority)
{
	return s_log.is_enabled(priority);
}

bool debug()
{
	return enabled(Poco::Message::PRIO_DEBUG);
}

// Appends to the target without clearing it first, so it gives an exact copy only on a field that
// is still empty, as in a freshly built request.
template <typename T>
void copy_list(const std::vector<T> &from, google::protobuf::RepeatedPtrField<T> *to)
{
	for(const auto &item : from)
	{
		*to->Add() = item;
	}
}
} // namespace

// Fills a new request from the settings, the feature flags and the credentials held as members. It
// runs again for each stream opened, so a reconnection picks up the values in force at that
// moment. The caller decides push_enabled, because that depends on the handshake with the backend
// and not on a setting alone.
vxc_internal::K8sResourcesStreamRequest
infrastructure_state::build_resources_request(bool push_enabled) const
{
	const feature_manager &features = feature_manager::instance();
	// Read once because it is used twice: sent as it is, and again below, where it turns completed
	// jobs on whatever their own setting says.
	const bool thin = c_thin_corvell_enabled.get_value();
	vxc_internal::K8sResourcesStreamRequest r;
	r.set_url(m_k8s_url);
	r.set_ca_cert(m_k8s_ca_certificate);
	r.set_client_cert(m_k8s_ssl_certificate);
	r.set_client_key(m_k8s_ssl_key);
	r.set_queue_len(c_orchestrator_queue_len.get_value());
	r.set_startup_gc(c_orchestrator_gc.get_value());
	r.set_startup_inf_wait_time_s(c_orchestrator_informer_wait_time_s.get_value());
	r.set_startup_tick_interval_ms(c_orchestrator_tick_interval_ms.get_value());
	r.set_startup_low_ticks_needed(c_orchestrator_low_ticks_needed.get_value());
	r.set_startup_low_evt_threshold(c_orchestrator_low_event_threshold.get_value());
	r.set_filter_empty(c_orchestrator_filter_empty.get_value());
	r.set_ssl_verify_certificate(c_k8s_ssl_verify_certificate.get_value());
	r.set_auth_token(m_k8s_bt_auth_token);
	for(const auto &name : m_annotation_filter)
	{
		r.add_annotation_filter(name);
	}
	copy_list(c_k8s_include_types.get_value(), r.mutable_include_types());
	r.set_event_counts_log_time(c_k8s_event_counts_log_time.get_value());
	r.set_batch_msgs_queue_len(c_orchestrator_batch_messages_queue_length.get_value());
	r.set_batch_msgs_tick_interval_ms(
	    c_orchestrator_batch_messages_tick_interval_ms.get_value());
	r.set_max_rnd_conn_delay(c_k8s_max_rnd_conn_delay->get_value());
	copy_list(c_k8s_pod_status_wl.get_value(), r.mutable_pod_status_allowlist());
	r.set_thin_corvell(thin);
	copy_list(c_pod_prefix_for_cidr_retrieval.get_value(),
	          r.mutable_pod_prefix_for_cidr_retrieval());
	r.set_terminated_pods_enabled(c_k8s_terminated_pods_enabled.get_value());
	// Zero stands for a disabled cold start manager: with a maximum of 5 parallel starts
	// configured, 5 is sent while the manager is on and 0 while it is off.
	r.set_cold_start_num(c_k8s_coldstart_manager_enabled->get_value()
	                         ? c_k8s_max_parallel_cold_starts->get_value()
	                         : 0);
	r.set_max_wait_for_lock(c_k8s_max_wait_for_lock_sec->get_value());
	r.set_max_cold_start_duration(c_k8s_max_cold_start_duration->get_value());
	r.set_enforce_leader_election(c_k8s_enforce_leader_election->get_value());
	r.set_delegated_num(c_delegated_node_count.get_value());
	// The mutable accessor creates the nested message inside the request, which keeps ownership;
	// the pointer must not outlive it.
	vxc_internal::leader_election_conf *election = r.mutable_leader_election();
	election->set_lease_duration(c_k8s_leader_election_lease_duration->get_value());
	election->set_renew_deadline(c_k8s_leader_election_renew_deadline->get_value());
	election->set_retry_period(c_k8s_leader_election_retry_period->get_value());
	// The trailing underscore comes from protobuf, which adds it to a field whose name is a C++
	// keyword.
	election->set_namespace_(c_k8s_leader_election_namespace->get_value());
	r.set_corvell_delegation(c_k8s_delegation_election.get_value());
	r.set_min_rnd_conn_delay(c_k8s_min_rnd_conn_delay->get_value());
	r.set_per_node_conn_delay(c_k8s_per_node_conn_delay->get_value());
	r.mutable_annotation_conf()->set_send_all_annotations(features.get_enabled(K8S_METADATA));
	r.set_completed_jobs_enabled(thin || c_k8s_completed_jobs_enabled.get_value());
	r.set_terminated_pods_enabled_if_delegated(
	    c_k8s_terminated_pods_enabled_if_delegated.get_value());
	r.set_cluster_size(c_k8s_cluster_size->get_value());
	r.set_network_topology_enabled(features.get_enabled(NETWORK_TOPOLOGY));
	vxc_internal::kubelet_conf *kubelet = r.mutable_kubelet();
	kubelet->set_enabled(c_k8s_enable_kubelet_watcher->get_value());
	kubelet->set_frequency(c_k8s_kubelet_frequency->get_value());
	kubelet->set_host(c_k8s_kubelet_host->get_value());
	kubelet->set_port(c_k8s_kubelet_port->get_value());
	kubelet->set_use_http(c_k8s_kubelet_use_http->get_value());
	r.set_k8s_state_be_push_enabled(push_enabled);
	return r;
}

// Sets the reconnect interval and makes the first attempt at once instead of leaving it to the
// next refresh.
void infrastructure_state::subscribe_to_k8s()
{
	if(enabled(Poco::Message::PRIO_INFORMATION))
	{
		s_log.log(
		    Poco::Message::PRIO_INFORMATION, __LINE__,
		    "infra_state: Subscribe to k8s resources, api server: %s, reconnect interval: "
		    "%ld sec",
		    m_k8s_url.c_str(), static_cast<long>(c_k8s_timeout_s.get_value()));
	}
	// The setting is in seconds and the timer in nanoseconds: 60 becomes 60000000000. It has to be
	// set before the attempt below, which asks this timer whether it may run.
	m_k8s_connect_timer.m_interval_ns = c_k8s_timeout_s.get_value() * NS_PER_S;
	// The interval just changed, so an idle window computed from the old one no longer holds.
	m_refresh_schedule.close();
	connect_to_k8s(trovi_utils::get_current_time_ns());
}

// Makes one attempt to open the stream, for the subscription, a reset or a refresh. It does
// nothing while a stream is active or before the reconnect interval has passed, so callers may
// call it freely. An attempt given up before the stream opens leaves the timer untouched and is
// therefore tried again by a later refresh.
void infrastructure_state::connect_to_k8s(uint64_t ts)
{
	if(m_k8s_connected)
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "infra_state: Ignoring k8s connection attempt because an RPC is "
			          "already "
			          "active");
		}
		return;
	}
	if(!m_k8s_connect_timer.due(ts))
	{
		return;
	}
	// Only an attempt that opens a stream waits for the backend: the others
	// would each block the analyzer for the whole timeout.
	const std::pair<bool, bool> push = wait_be_push_support();
	// The second value asks for a restart. The flag is merely raised here: the code goes on and
	// opens the stream without push.
	if(push.second)
	{
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "[K8S_BE_PUSH] Enforced use of BE push is on, but backend does not support BE "
		    "Push. Forcing agent restart");
		m_force_restart.store(true);
	}
	// Set when reset() could not get the host events lock. The clearing it skipped is made up for
	// here, before any new data can arrive.
	if(m_reset_pending)
	{
		// The new stream lists the cluster anew: it must not land on the old graph.
		std::unique_lock<std::mutex> lock(m_host_events_mutex, std::try_to_lock);
		if(!lock.owns_lock())
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "infra_state: Could not acquire lock, skipping reset");
			// The timer has not been marked as run and the reset is still pending, so the next
			// refresh comes back to this point.
			return;
		}
		clear_graph();
	}
	open_k8s_stream(ts, push.first);
}

// Opens the stream unconditionally: connect_to_k8s() has already checked the timer, the active
// stream and the pending reset.
void infrastructure_state::open_k8s_stream(uint64_t ts, bool push_enabled)
{
	if(enabled(Poco::Message::PRIO_INFORMATION))
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "infra_state: Connect to k8s orchestrator events.");
	}
	const vxc_internal::K8sResourcesStreamRequest request =
	    build_resources_request(push_enabled);
	// This flag outlives the loss of a stream: with m_k8s_connected false, it is what makes
	// refresh() and reset() connect again.
	m_k8s_subscribed = true;
	m_k8s_connected = true;
	auto client = std::make_unique<cvclient>(m_parameters.root_dir);
	if(m_polling_cvclient)
	{
		// The replaced client is running this very callback: free it after its poll.
		m_retired_cvclient = std::move(m_k8s_cvclient);
	}
	// Outside a poll, this assignment destroys the previous client on the spot. During a poll the
	// pointer was moved away just above, so nothing is destroyed here.
	m_k8s_cvclient = std::move(client);
	m_k8s_cvclient->get_k8s_resources(request, m_k8s_callback);
	// Marked as run when a stream is opened, not when one is lost: a stream that fails after
	// living longer than the interval can be replaced immediately, one that fails sooner has to
	// wait for the rest of it.
	m_k8s_connect_timer.ran(ts);
	// The connect timer has moved and the stream state has changed, possibly outside a refresh, so
	// the next event must refresh and compute a new window.
	m_refresh_schedule.close();
}

// Receives what the stream delivers while refresh() polls the client. A failure drops the whole
// graph and starts over, since a new stream lists the cluster from the beginning; a success
// applies the events in the order of the batch.
void infrastructure_state::on_k8s_batch(bool ok, google::protobuf::Message *msg)
{
	// Has to come before the reset, which clears the node name and cluster id that the event's
	// scope is built from.
	k8s_generate_user_event(ok);
	if(!ok)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "infra_state: Error while receiving k8s resources. Reset and retry.");
		// Must be false before reset(), or connect_to_k8s() would take the broken stream for an
		// active one and return.
		m_k8s_connected = false;
		reset();
		return;
	}
	const auto *batch = dynamic_cast<const vxc_internal::array_congroup_update_event *>(msg);
	// Covers a null message as well as one of another type; both are ignored without touching the
	// graph.
	if(batch == nullptr)
	{
		return;
	}
	for(const auto &evt : batch->events())
	{
		handle_event(&evt, false);
	}
}

// Empties the graph and what is derived from it: caches, indexes, pending removals and the node's
// identity. Both callers hold m_host_events_mutex, and the store's own write lock is taken inside
// it, in that order.
void infrastructure_state::clear_graph()
{
	m_scope_cache.clear();
	m_orphans.clear();
	m_pending_removals.clear();
	m_ip_index.clear();
	{
		// The store's guards on other threads settle the index's marks.
		auto lock = m_impl->m_state.get_write_lock_if_enabled();
		m_impl->m_child_links.clear();
		m_impl->m_state.clear();
	}
	m_impl->m_k8s_namespace_store.clear();
	m_impl->m_k8s_store_manager.clear();
	m_k8s_cluster_id.clear();
	m_k8s_node.clear();
	m_k8s_node_uid.clear();
	m_k8s_node_actual = false;
	m_impl->m_registered_scopes.clear();
	m_rate_metric_states.clear();
	// Cleared last, which tells connect_to_k8s() that no clearing is owed any more.
	m_reset_pending = false;
}

// Drops the graph and, once subscribed, tries to reconnect. If the host events lock is busy it
// gives up at once instead of blocking, and leaves the clearing to the next connection attempt.
void infrastructure_state::reset()
{
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "infra_state (%p): reset()",
		          static_cast<void *>(this));
	}
	std::unique_lock<std::mutex> lock(m_host_events_mutex, std::try_to_lock);
	if(!lock.owns_lock())
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "infra_state: Could not acquire lock, skipping reset");
		m_reset_pending = true;
		return;
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: Hosts metadata available and lock aquired. Start reset "
		          "operation.");
	}
	clear_graph();
	if(m_k8s_subscribed)
	{
		// Runs with m_host_events_mutex still held. That works because clear_graph() has reset
		// m_reset_pending, so connect_to_k8s() does not try to lock the same mutex a second time
		// on this thread. If the reconnect interval has not passed, the call returns and refresh()
		// tries later.
		connect_to_k8s(trovi_utils::get_current_time_ns());
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: Reset of hosts metadata completed and lock unlocked.");
	}
}

// Removes the groups whose grace time is over and leaves the others in the map for a later pass.
void infrastructure_state::run_delayed_removals(uint64_t ts)
{
	for(auto it = m_pending_removals.begin(); it != m_pending_removals.end();)
	{
		const congroup_key key = it->first;
		const uint64_t expiry = it->second;
		// Compared with the time refresh() stored at its start. The test is strict: at a time of
		// 10 s, an expiry of 9.9 s is removed, while one of exactly 10 s stays for the next pass.
		if(expiry < m_refresh_schedule.m_now_ns)
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state: Delayed removal of container_group <%s,%s>",
				          key.first.c_str(), key.second.c_str());
			}
			// remove() leaves the pending map alone, so the iterator stays valid.
			remove(key, false);
			it = m_pending_removals.erase(it);
			continue;
		}
		if(debug())
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "infra_state: Delayed removal of container_group <%s,%s> will "
			    "happen in "
			    "%.3f secs",
			    key.first.c_str(), key.second.c_str(),
			    static_cast<double>(
			        static_cast<float>(expiry - m_refresh_schedule.m_now_ns) / 1e9f));
		}
		++it;
	}
	m_removal_timer.ran(ts);
}

// One round of periodic work on the analyzer's thread: poll or reconnect the stream, run due
// removals, apply queued host metadata, log, and finally work out how long the following events
// can skip all this.
void infrastructure_state::refresh(uint64_t ts)
{
	auto timer = m_perf.start_scoped("refresh");
	// Closed while the timers move: a refresh cut short by a throw leaves no window.
	m_refresh_schedule.close();
	// Set before any work, because the delayed removals measure their expiry against it.
	m_refresh_schedule.m_now_ns = ts;

	if(m_k8s_connected)
	{
		if(m_k8s_refresh_timer.due(ts))
		{
			// Tells open_k8s_stream() that a client is in the middle of its poll. An error
			// delivered by process_queue() leads through on_k8s_batch() and reset() to a new
			// client, and destroying the old one there would free an object whose method is still
			// running.
			m_polling_cvclient = true;
			m_k8s_cvclient->process_queue();
			m_polling_cvclient = false;
			// The poll has returned, so a client replaced during it can now be destroyed. Without
			// a replacement the pointer is empty and this does nothing.
			m_retired_cvclient.reset();
			m_k8s_refresh_timer.ran(ts);
		}
	}
	else if(m_k8s_subscribed)
	{
		connect_to_k8s(ts);
	}

	if(m_removal_timer.due(ts))
	{
		run_delayed_removals(ts);
	}

	// An empty queue has no flag: only a queue that got events is locked for,
	// never waiting for the receiver (a busy lock leaves them to a later refresh).
	if(m_refresh_schedule.m_host_events_queued.load(std::memory_order_acquire))
	{
		// When the lock is busy the flag stays set, which keeps idle() false, so the next event
		// comes back here.
		std::unique_lock<std::mutex> lock(m_host_events_mutex, std::try_to_lock);
		if(lock.owns_lock() && !m_impl->m_host_events.empty())
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "infra_state: Hosts metadata available and lock aquired. Start refresh "
			    "operation of %ld hosts.",
			    static_cast<long>(m_impl->m_host_events.size()));
			refresh_hosts_metadata();
			// Written while the lock is held. The receiver sets the flag under the same lock, so
			// an append cannot slip in between the look at the queue and this store and be
			// forgotten.
			m_refresh_schedule.m_host_events_queued.store(
			    !m_impl->m_host_events.empty(), std::memory_order_relaxed);
			lock.unlock();
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "infra_state: Refresh of hosts metadata completed and lock unlocked.");
		}
		else if(lock.owns_lock())
		{
			// The flag was set but the queue is already empty; left set, it would keep the idle
			// window from ever applying.
			m_refresh_schedule.m_host_events_queued.store(false,
			                                              std::memory_order_relaxed);
		}
	}

	m_our_k8s_limits.periodically_log_our_k8s_limits(ts);

	print_perf_stats(ts);
	// Comes last because the window is computed from the timers' last runs, which the steps above
	// have just moved.
	schedule_next_refresh();
}

// Starts from a window covering all times and cuts it down by each timer that matters now. With
// one timer last run at 100 s for 10 s and another at 95 s for 30 s, what remains is 100 s up to
// and including 110 s. A window that becomes empty stays empty through the later cuts.
void infrastructure_state::schedule_next_refresh()
{
	m_refresh_schedule.open();
	// The timers in the order the refresh tests them, each only where it would.
	if(m_k8s_connected)
	{
		m_refresh_schedule.narrow(m_k8s_refresh_timer);
	}
	else if(m_k8s_subscribed)
	{
		m_refresh_schedule.narrow(m_k8s_connect_timer);
	}
	m_refresh_schedule.narrow(m_removal_timer);
	// The limits' timers count only once limits have been imported; before that they are left out
	// of the window.
	if(m_our_k8s_limits.imported())
	{
		m_refresh_schedule.narrow(m_our_k8s_limits.info_timer());
		m_refresh_schedule.narrow(m_our_k8s_limits.warning_timer());
	}
	// Also with printing off: the setting is read as the refresh runs.
	m_refresh_schedule.narrow(m_perf_print_timer);
}

// Reports a change of connectivity as a user event. It is called for every batch, but a status
// equal to the last one is dropped: OK, OK, error, error, OK gives three events.
void infrastructure_state::k8s_generate_user_event(bool ok)
{
	const int32_t status = ok ? 1 : 0;
	// A last status of -1 stands for nothing reported yet, so the status that follows goes out
	// whatever it is.
	if(m_k8s_last_status != -1 && m_k8s_last_status == status)
	{
		return;
	}
	m_k8s_last_status = status;

	event_scope scope;
	std::string host;
	if(m_inspector != nullptr)
	{
		// The node is named by the first source that has a value: the node name from the graph,
		// then the machine's hostname, then the machine id under host.mac. In the first case host
		// stays empty, and the description then names no host.
		if(!m_k8s_node.empty())
		{
			scope.add("kubernetes.node.name", m_k8s_node, event_scope::SCOPE_OP_AND);
		}
		else
		{
			const morv_machine_info *info = m_inspector->get_machine_info();
			if(info != nullptr)
			{
				// The length is bounded by the field's size, so a hostname that fills it without a
				// terminating zero is not read past its end.
				host.assign(info->hostname,
				            strnlen(info->hostname, sizeof(info->hostname)));
			}
			if(!host.empty())
			{
				scope.add("kubernetes.node.name", host, event_scope::SCOPE_OP_AND);
			}
			else if(!m_machine_id.empty())
			{
				host = m_machine_id;
				scope.add("host.mac", m_machine_id, event_scope::SCOPE_OP_AND);
			}
		}
		const std::string cluster_name = get_k8s_cluster_name();
		if(!cluster_name.empty())
		{
			scope.add("kubernetes.cluster.name", cluster_name,
			          event_scope::SCOPE_OP_AND);
		}
		const std::string cluster_id = get_k8s_cluster_id();
		if(!cluster_id.empty())
		{
			scope.add("kubernetes.cluster.id", cluster_id, event_scope::SCOPE_OP_AND);
		}
	}
	if(scope.get().empty())
	{
		// Reached, for instance, without an inspector. It is a warning only: the event is still
		// sent, with an empty scope.
		g_logger.log("Scope is empty--at least one key/value pair should be present",
		             trovi_logger::SEV_WARNING);
	}

	std::string details;
	if(!m_k8s_ca_certificate.empty())
	{
		details += ", k8s_ca_cert: " + m_k8s_ca_certificate;
	}
	if(!m_k8s_ssl_certificate.empty())
	{
		details += ", k8s_client_cert: " + m_k8s_ssl_certificate;
	}
	if(!m_k8s_ssl_key.empty())
	{
		details += ", k8s_client_key: " + m_k8s_ssl_key;
	}
	std::string description;
	if(ok)
	{
		description = "Status: OK";
	}
	else
	{
		description = "Status: Error, check agent logs";
		if(!host.empty())
		{
			description += " for host '" + host + "'";
		}
		details += ", reconnect interval: " +
		           std::to_string(m_k8s_connect_timer.m_interval_ns / NS_PER_S) + "s";
	}
	if(!details.empty())
	{
		description += " (" + details + ")";
	}
	std::unordered_map<std::string, std::string> tags{{"source", "kubernetes"}};
	if(!m_k8s_url.empty())
	{
		tags["url"] = m_k8s_url;
	}
	const auto severity =
	    ok ? user_event_logger::SEV_EVT_NOTICE : user_event_logger::SEV_EVT_WARNING;
	// The event's time is in whole seconds, so the nanosecond clock is divided down.
	trovi_user_event event(trovi_utils::get_current_time_ns() / NS_PER_S, "Infra Connectivity",
	                       std::move(description), std::string(scope.get()), std::move(tags),
	                       severity);
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Logging user event: %s",
		          event.to_string().c_str());
	}
	user_event_logger::log(event, severity);
}

// Returns two answers: whether to ask for push, and whether the agent must restart because push is
// enforced but not available. It may block the calling thread up to the configured timeout, until
// set_be_push_enabled() brings the backend's answer.
std::pair<bool, bool> infrastructure_state::wait_be_push_support()
{
	if(!feature_manager::instance().get_enabled(K8S_STATE_BE_PUSH))
	{
		// With the feature off, enforcement is not looked at, so no restart is requested.
		return {false, false};
	}
	if(c_be_push_override.get_value())
	{
		if(enabled(Poco::Message::PRIO_INFORMATION))
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "[K8S_BE_PUSH] overriding the handshake and enabling BE push");
		}
		return {true, false};
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "[K8S_BE_PUSH] Waiting to check for BE push support before connecting to "
		          "kubernetes");
	}
	std::unique_lock<std::mutex> lock(m_be_push_mutex);
	// The deadline reads the wall clock through the trovi seam, so tests
	// control it; the monotonic bound ends the wait should that clock stand still.
	const uint64_t timeout_ns = uint64_t(c_be_push_timeout.get_value()) * NS_PER_S;
	const uint64_t deadline = trovi_utils::get_current_time_ns() + timeout_ns;
	const tvagent::agent_platform *platform = tvagent::get_agent_platform();
	const uint64_t bound = platform->monotonic_ns() + timeout_ns;
	// The undecided state means that the backend has not answered. An answer that came earlier
	// skips the loop, so a reconnection does not wait again. The loop also absorbs spurious
	// wakeups.
	while(boost::logic::indeterminate(m_be_push_supported))
	{
		const uint64_t now = trovi_utils::get_current_time_ns();
		const uint64_t monotonic = platform->monotonic_ns();
		// Passing this test also guarantees that both subtractions below stay positive, which
		// matters because they are unsigned.
		if(now >= deadline || monotonic >= bound)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "[K8S_BE_PUSH] Timeout expired while waiting for BE PUSH "
			          "support. Go ahead "
			          "with disabled support");
			return {false, c_be_push_enforce.get_value()};
		}
		// Sleeps for the shorter of the two remaining times and releases the mutex meanwhile, so
		// the answer can be stored. With a timeout of 5 s and a wall clock set back by 60 s, the
		// deadline would be some 65 s away, but the monotonic bound still ends the wait within 5
		// s.
		m_be_push_cv.wait_for(
		    lock, std::chrono::nanoseconds(std::min(bound - monotonic, deadline - now)));
	}
	// The loop has ended with a definite answer, so false here means a refusal and not a missing
	// reply.
	const bool supported = bool(m_be_push_supported);
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "[K8S_BE_PUSH] Backend has notified it %s BE PUSH",
		          supported ? "supports" : "does not support");
	}
	if(supported)
	{
		return {true, false};
	}
	return {false, c_be_push_enforce.get_value()};
}

// Stores the backend's answer and wakes a connection attempt waiting for it. The answer is kept
// for later attempts.
void infrastructure_state::set_be_push_enabled(bool supported)
{
	{
		// Without the mutex, the answer could arrive between the waiter's test and its sleep, and
		// the notification would be lost.
		std::lock_guard<std::mutex> lock(m_be_push_mutex);
		m_be_push_supported = supported;
	}
	m_be_push_cv.notify_all();
}

void infrastructure_state::set_corvell_ready(bool ready)
{
	// Exchanging in one atomic step means that when several callers report the same change, one of
	// them sees the old value and logs it.
	const bool before = m_corvell_ready.exchange(ready);
	if(before == ready)
	{
		return;
	}
	if(ready)
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "corvell initial list completed");
		}
	}
	else
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "corvell has closed k8s resources stream");
	}
}
