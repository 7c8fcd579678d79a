#include "infrastructure_state/infrastructure_state.h"

#include "cluster_id/cluster_id_getter.h"
#include "config/configuration_manager.h"
#include "cvclient/cvclient.h"
#include "delegation/k8s_delegator.h"
#include "delegation/new_k8s_delegator.h"
#include "features/feature_manager.h"
#include "infrastructure_state/infrastructure_state_impl.h"
#include "inspector/trovi.h"
#include "k8s_store/k8s_hpa_store.h"
#include "k8s_store/k8s_pod_store.h"
#include "logging/log_sink.h"
#include "utils/trovi_host.h"
#include "utils/trovi_strings.h"
#include "utils/trovi_utils.h"

#include <Poco/Path.h>
#include <Poco/RegularExpression.h>

namespace
{
const log_sink s_log(__FILE__, "");

const uint64_t NS_PER_S = 1000000000ULL;
const uint64_t CONNECT_INTERVAL_NS = 60ULL * NS_PER_S;
const uint32_t OUR_LIMITS_INFO_INTERVAL_S = 600;
const uint32_t OUR_LIMITS_WARNING_INTERVAL_S = 120;
const uint32_t OUR_LIMITS_REQUESTS_PCT = 5;
const uint32_t OUR_LIMITS_LIMITS_PCT = 10;
const uint32_t PERF_SAMPLING = 4;
const char CLUSTER_NAME_PATTERN[] = "(^|,)\\s*cluster:\\s*([A-Za-z0-9]+)";

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

template <typename T>
std::shared_ptr<type_config<T>> hidden_unit(const T &value, const std::string &description,
                                            const std::string &key, const std::string &subkey)
{
	return type_config_builder<T>(value, description, key, subkey, "").hidden().build();
}
} // namespace

// Used by the generic export and the host metadata: the tag holding a kind's name.
const std::unordered_map<std::string, std::string> kind_to_name_tag = {
    {"k8s_node", "kubernetes.node.name"},
};

const std::string infrastructure_state::POD_STATUS_REASON_TAG = "status.reason";
const std::string infrastructure_state::POD_STATUS_PHASE_TAG = "kubernetes.pod.label.status.phase";
const std::string infrastructure_state::UNSCHEDULABLE_TAG = "status.unschedulable";
const std::string infrastructure_state::CONTAINER_WAITING_METRIC_NAME =
    "kubernetes.pod.container.waiting";
const std::string infrastructure_state::CONTAINER_TERMINATED_METRIC_NAME =
    "kubernetes.pod.container.terminated";
const std::string infrastructure_state::CONTAINER_ID_TAG = "containerId";
const std::string infrastructure_state::CONTAINER_STATUS_REASON_TAG = "reason";
const std::string infrastructure_state::POD_META_DELETION_TS_TAG =
    "kubernetes.pod.meta.deletionTimestamp";
const std::string infrastructure_state::POD_META_CREATION_TS_TAG =
    "kubernetes.pod.meta.creationTimestamp";
const std::string infrastructure_state::M_ANNOTATION_REGEX_STRING =
    "^kubernetes\\.[^\\.]+\\.annotation\\.(.+)$";
const std::string infrastructure_state::M_NAME_REGEX_STRING = "^kubernetes\\.[^\\.]+\\.name$";
const Poco::RegularExpression infrastructure_state::M_ANNOTATION_REGEX(M_ANNOTATION_REGEX_STRING, 0,
                                                                       true);
const Poco::RegularExpression infrastructure_state::M_NAME_REGEX(M_NAME_REGEX_STRING, 0, true);

type_config<uint32_t> infrastructure_state::c_orchestrator_queue_len(
    10000, "set the number of events to queue in corvell before we drop", "orch_queue_len", "", "");
type_config<int32_t> infrastructure_state::c_orchestrator_gc(10, "GC percentage for corvell",
                                                             "orch_gc", "", "");
type_config<uint32_t> infrastructure_state::c_orchestrator_informer_wait_time_s(
    5, "orchestrator informer wait time [sec]", "orch_inf_wait_time_s", "", "");
type_config<uint32_t>
    infrastructure_state::c_orchestrator_tick_interval_ms(100, "orchestrator tick interval (ms)",
                                                          "orch_tick_interval_ms", "", "");
type_config<uint32_t> infrastructure_state::c_orchestrator_low_ticks_needed(
    10, "orchestrator events low ticks needed", "orch_low_ticks_needed", "", "");
type_config<uint32_t> infrastructure_state::c_orchestrator_low_event_threshold(
    50, "orchestrator events low threshold", "orch_low_evt_threshold", "", "");
type_config<bool> infrastructure_state::c_orchestrator_filter_empty(
    true, "orchestrator events filter empty resources", "orch_filter_empty", "", "");
type_config<uint32_t> infrastructure_state::c_orchestrator_batch_messages_queue_length(
    100, "size of batch queue before sending messages through the grpc pipe",
    "orch_batch_msgs_queue_len", "", "");
type_config<uint32_t> infrastructure_state::c_orchestrator_batch_messages_tick_interval_ms(
    100, "set interval before sending messages through grpc pipe",
    "orch_batch_msgs_tick_interval_ms", "", "");
// On by default: off, the bearer token goes to an API server nobody checked.
type_config<bool>
    infrastructure_state::c_k8s_ssl_verify_certificate(true, "K8S certificate verification enabled",
                                                       "k8s_ssl_verify_certificate", "", "");
type_config<std::string>
    infrastructure_state::c_k8s_bt_auth_token("", "path to K8S bearer token authorization",
                                              "k8s_bt_auth_token", "", "");
type_config<std::vector<std::string>> infrastructure_state::c_k8s_include_types(
    {}, "list of extra k8s types to resquest beyond the default", "k8s_extra_resources", "include",
    "");
type_config<std::vector<std::string>> infrastructure_state::c_k8s_pod_status_wl(
    {"Evicted", "DeadlineExceeded", "Error", "ContainerCreating", "CrashLoopBackOff", "Pending"},
    "list of aggregate pod status that can be sent to BE", "k8s_pod_status_reason_strings", "", "");
type_config<bool>
    infrastructure_state::c_k8s_terminated_pods_enabled(false, "Enable terminated pods handling",
                                                        "k8s_terminated_pod_enabled", "", "");
type_config<bool> infrastructure_state::c_k8s_terminated_pods_enabled_if_delegated(
    false,
    "Enable terminated pods handling but only on delegated nodes.if k8s_terminated_pod_enabled "
    "is true, this property is not considered at all.",
    "k8s_terminated_pod_enabled_if_delegated", "", "");
type_config<bool> infrastructure_state::c_k8s_completed_jobs_enabled(
    false,
    "Enable sending events related to completed jobs (always enabled when thin corvell is "
    "used)",
    "k8s_completed_jobs_enabled", "", "");
type_config<uint32_t>
    infrastructure_state::c_k8s_event_counts_log_time(0, "", "k8s_event_counts_log_time", "", "");
type_config<std::string> infrastructure_state::c_k8s_url("", "URL of k8s api server", "k8s_uri", "",
                                                         "");
type_config<std::string> infrastructure_state::c_k8s_ca_certificate("", "K8S CA certificate",
                                                                    "k8s_ca_certificate", "", "");
type_config<std::string> infrastructure_state::c_k8s_ssl_certificate("", "K8S certificate",
                                                                     "k8s_ssl_cert", "", "");
type_config<std::string> infrastructure_state::c_k8s_ssl_key("", "K8S SLL key", "k8s_ssl_key", "",
                                                             "");
type_config<uint64_t> infrastructure_state::c_k8s_timeout_s(60, "K8S reconnection interval [sec]",
                                                            "k8s_timeout_s", "", "");
type_config_builder<std::string>::ptr infrastructure_state::c_k8s_ssl_key_password =
    hidden_unit<std::string>("", "K8S SSL key password", "k8s_ssl_key_password", "");
type_config<std::string> infrastructure_state::c_k8s_ssl_certificate_type("PEM",
                                                                          "K8S certificate type",
                                                                          "k8s_ssl_cert_type", "",
                                                                          "");
type_config<bool> infrastructure_state::c_k8s_autodetect(true, "K8S autodetect enabled",
                                                         "k8s_autodetect", "", "");
type_config<uint64_t>
    infrastructure_state::c_k8s_refresh_interval(2000000,
                                                 "corvell queue processing interval (in ns)",
                                                 "infra_state", "corvell_refresh_interval", "");
type_config_builder<uint32_t>::ptr infrastructure_state::c_k8s_max_rnd_conn_delay =
    type_config_builder<uint32_t>(
        0, "maximum random delay (in seconds) before connecting to K8s API server",
        "k8s_max_rnd_conn_delay", "", "")
        .min(0)
        .max(900)
        .build();
type_config_builder<uint32_t>::ptr infrastructure_state::c_k8s_min_rnd_conn_delay =
    type_config_builder<uint32_t>(
        0, "minimum random delay (in seconds) before connecting to K8s API server",
        "k8s_min_rnd_conn_delay", "", "")
        .min(0)
        .max(900)
        .build();
type_config_builder<double>::ptr infrastructure_state::c_k8s_per_node_conn_delay =
    type_config_builder<double>(0.25,
                                "Delay (in seconds) per node before connecting to K8s API server",
                                "k8s_per_node_conn_delay", "", "")
        .min(0.0)
        .max(900.0)
        .build();
type_config_builder<uint32_t>::ptr infrastructure_state::c_k8s_cluster_size =
    type_config_builder<uint32_t>(0, "Number of nodes in kubernetes cluster", "k8s_cluster_size",
                                  "", "")
        .min(0)
        .build();
type_config<bool> infrastructure_state::c_thin_corvell_enabled(
    false, "Enable the Thin Corvell feature (i.e. retryWatchers)", "thin_corvell_enabled", "", "");
type_config_builder<bool>::ptr infrastructure_state::c_k8s_coldstart_manager_enabled =
    type_config_builder<bool>(true, "Enable corvell cold start with semaphore mechanism",
                              "k8s_coldstart", "enabled", "")
        .build();
type_config_builder<uint32_t>::ptr infrastructure_state::c_k8s_max_wait_for_lock_sec =
    type_config_builder<uint32_t>(
        0,
        "Maximum period corvell will wait for acquiring a lock. After that period, it will keep "
        "on with the cold start. 0 means wait forever",
        "k8s_coldstart", "max_wait_for_lock_sec", "")
        .build();
type_config_builder<uint16_t>::ptr infrastructure_state::c_k8s_max_parallel_cold_starts =
    type_config_builder<uint16_t>(
        10,
        "Maximum number of agents that can perform a cold start at the same time. 0 means all "
        "the agents can. This value disables the distributed lock mechanism",
        "k8s_coldstart", "max_parallel_cold_start", "")
        .build();
type_config_builder<uint32_t>::ptr infrastructure_state::c_k8s_max_cold_start_duration =
    type_config_builder<uint32_t>(60, "Release acquired cold start lock after this period",
                                  "k8s_coldstart", "max_cold_start_duration", "")
        .build();
type_config_builder<uint32_t>::ptr infrastructure_state::c_k8s_leader_election_lease_duration =
    type_config_builder<uint32_t>(60, "leader election algorithm lease duration", "k8s_coldstart",
                                  "lease_duration", "")
        .min(1)
        .build();
type_config_builder<uint32_t>::ptr infrastructure_state::c_k8s_leader_election_renew_deadline =
    type_config_builder<uint32_t>(30, "leader election algorithm renew deadline", "k8s_coldstart",
                                  "renew_deadline", "")
        .min(1)
        .build();
type_config_builder<uint32_t>::ptr infrastructure_state::c_k8s_leader_election_retry_period =
    type_config_builder<uint32_t>(15, "leader election algorithm retry period", "k8s_coldstart",
                                  "retry_period", "")
        .min(1)
        .build();
type_config_builder<std::string>::ptr infrastructure_state::c_k8s_leader_election_namespace =
    type_config_builder<std::string>(
        "",
        "namespace where leases objects will be created. If not set, the agent will try to get "
        "and use it's own namespace. Fallback to velmor-agent",
        "k8s_coldstart", "namespace", "")
        .build();
type_config_builder<bool>::ptr infrastructure_state::c_k8s_enforce_leader_election =
    type_config_builder<bool>(false, "do not start corvell if the leader election is not used",
                              "k8s_coldstart", "enforce_leader_election", "")
        .build();
type_config<uint64_t> infrastructure_state::c_congroup_ttl_s(60, "Congroup TTL [sec]",
                                                             "congroup_ttl_s", "", "");
type_config<std::vector<std::string>> infrastructure_state::c_pod_prefix_for_cidr_retrieval(
    {"kube-apiserver", "kube-controller-manager"},
    "List of pod prefixes used to retrieve k8s cidr information", "network_topology",
    "pod_prefix_for_cidr_retrieval", "");
type_config<bool> infrastructure_state::c_clear_policy_scope_cache(
    false, "Clear policy scope cache every time policies are reloaded", "clear_policy_scope_cache",
    "enabled", "");
type_config<uint32_t>
    infrastructure_state::c_be_push_timeout(10, "wait timeout in secs for getting BE Push support",
                                            "k8s_state_be_push", "timeout", "");
type_config<bool> infrastructure_state::c_be_push_enforce(
    false, "Do not connect to Kubernetes if BE does not support BE Push", "k8s_state_be_push",
    "enforce", "");
type_config<bool> infrastructure_state::c_be_push_override(
    false, "Use the BE Push without waiting on the handshake", "k8s_state_be_push", "override", "");
type_config_builder<std::vector<std::string>>::ptr infrastructure_state::c_k8s_allow_list_kinds =
    hidden_unit<std::vector<std::string>>(
        {"k8s_cronjob", "k8s_daemonset", "k8s_deployment", "k8s_hpa", "k8s_ingress", "k8s_job",
         "k8s_namespace", "k8s_node", "k8s_persistentvolume", "k8s_persistentvolumeclaim",
         "k8s_pod", "k8s_replicaset", "k8s_replicationcontroller", "k8s_resourcequota",
         "k8s_service", "k8s_statefulset", "container", "k8s_networkpolicy"},
        "List of k8s types that the agent will handle", "k8s_allow_list_kinds", "");
type_config<bool> infrastructure_state::c_k8s_delegation_election(
    true, "Determine k8s delegation through leader election in k8s cluster",
    "k8s_delegation_election", "", "");
type_config<bool> infrastructure_state::c_k8s_infrastate_backup_enabled(
    false, "Enable infrastructure_state backup", "k8s_infrastate_backup_enabled", "", "");
type_config_builder<bool>::ptr infrastructure_state::c_k8s_enable_kubelet_watcher =
    hidden_unit<bool>(false, "Enable fetching pods from kubelet instead of API-Server", "kubelet",
                      "enabled");
type_config_builder<std::string>::ptr infrastructure_state::c_k8s_kubelet_host =
    hidden_unit<std::string>("127.0.0.1", "Kubelet address", "kubelet", "host");
type_config_builder<uint32_t>::ptr infrastructure_state::c_k8s_kubelet_port =
    hidden_unit<uint32_t>(10250, "Kubelet listening port", "kubelet", "port");
type_config_builder<uint32_t>::ptr infrastructure_state::c_k8s_kubelet_frequency =
    hidden_unit<uint32_t>(10, "Kubelet listing frequency", "kubelet", "frequency");
type_config_builder<bool>::ptr infrastructure_state::c_k8s_kubelet_use_http =
    hidden_unit<bool>(false, "Kubelet use HTTP", "kubelet", "use_http");
// Signed, so that the documented -1 (forced delegation) can be configured.
type_config<int32_t> c_delegated_node_count(
    1, "count of nodes to be delegated. 0 to disable delegation, and <0 to force delegation",
    "k8s_delegated_nodes", "", "");
type_config<std::chrono::seconds>
    c_k8s_delegator_node_retry_delay(std::chrono::seconds(60),
                                     "time between retries to get delegated nodes",
                                     "infrastructure_state", "delegator_node_retry_delay_s", "");
type_config<std::chrono::seconds> infrastructure_state::c_perf_print_interval(
    std::chrono::seconds(120),
    "How often to print perf stats in the log in seconds. Set to 0 to disable printing",
    "infra_state", "perf_print_interval", "");

infrastructure_state::infra_clock::time_point infrastructure_state::infra_clock::now()
{
	return time_point(duration(static_cast<int64_t>(trovi_utils::get_current_time_ns())));
}

std::string infrastructure_state::backup_directory(const std::string &root_dir)
{
	const auto &path = persistent_state_builder::c_k8s_persistent_state_path;
	if(path.get_value() != path.get_default())
	{
		return path.get_value();
	}
	return root_dir + path.get_value();
}

infrastructure_state::infrastructure_state(parameters &&params, trovi *inspector,
                                           secure_netsec_cg_iface *netsec,
                                           const std::shared_ptr<k8s_limits> &limits,
                                           bool subscribed)
    : m_parameters(std::move(params)), m_inspector(inspector), m_k8s_subscribed(subscribed),
      m_k8s_limits(limits), m_secure_netsec(netsec), m_k8s_url(c_k8s_url.get_value()),
      m_k8s_bt_auth_token(normalize_path(c_k8s_bt_auth_token.get_value())),
      m_k8s_ca_certificate(normalize_path(c_k8s_ca_certificate.get_value())),
      m_k8s_ssl_certificate(normalize_path(c_k8s_ssl_certificate.get_value())),
      m_k8s_ssl_key(normalize_path(c_k8s_ssl_key.get_value())),
      m_our_k8s_limits(OUR_LIMITS_INFO_INTERVAL_S, OUR_LIMITS_WARNING_INTERVAL_S,
                       OUR_LIMITS_REQUESTS_PCT, OUR_LIMITS_LIMITS_PCT),
      m_perf(PERF_SAMPLING),
      m_scope_name_tags({{"kubernetes.daemonSet.name", "daemonset"},
                         {"kubernetes.deployment.name", "deployment"},
                         {"kubernetes.hpa.name", "hpa"},
                         {"kubernetes.namespace.name", "namespace"},
                         {"kubernetes.node.name", "node"},
                         {"kubernetes.pod.name", "pod"},
                         {"kubernetes.replicaSet.name", "replicaset"},
                         {"kubernetes.replicationController.name", "replicationcontroller"},
                         {"kubernetes.resourcequota.name", "resourcequota"},
                         {"kubernetes.service.name", "service"},
                         {"kubernetes.statefulset.name", "statefulset"}})
{
	m_impl = std::make_unique<impl>(
	    k8s_store_manager_builder<k8s_pod_store, k8s_hpa_store>(
	        c_thin_corvell_enabled.get_value()),
	    backup_directory(m_parameters.root_dir),
	    persistent_state_builder::c_k8s_persistent_state_frequency.get_value(),
	    static_cast<uint32_t>(
	        persistent_state_builder::c_k8s_persistent_state_max_age.get_value()));
	m_k8s_refresh_timer.m_interval_ns = c_k8s_refresh_interval.get_value();
	m_k8s_connect_timer.m_interval_ns = CONNECT_INTERVAL_NS;
	m_removal_timer.m_interval_ns = c_congroup_ttl_s.get_value() * NS_PER_S;
	m_perf_print_timer.m_interval_ns =
	    static_cast<uint64_t>(c_perf_print_interval.get_value().count()) * NS_PER_S;
	if(c_k8s_autodetect.get_value())
	{
		configure_k8s_environment();
	}

	m_k8s_callback = [this](bool ok, google::protobuf::Message *msg) { on_k8s_batch(ok, msg); };
	subscribe_to_container_manager();
	if(c_thin_corvell_enabled.get_value())
	{
		m_update_handler = [this](const tavrixproto::congroup_update_event *evt)
		{ handle_update_event_thin_corvell(evt); };
	}
	else
	{
		m_update_handler = [this](const tavrixproto::congroup_update_event *evt)
		{ handle_update_event_no_thin_corvell(evt); };
	}

	for(const auto &kind : c_k8s_allow_list_kinds->get_value())
	{
		m_allow_list_kinds.insert(kind);
	}

	if(c_k8s_infrastate_backup_enabled.get_value())
	{
		set_cluster_id_from_backup();
	}
	else if(feature_manager::instance().get_enabled(K8S_STATE_BE_PUSH))
	{
		m_k8s_cluster_id =
		    cluster_id_getter(m_k8s_url, m_k8s_bt_auth_token, m_k8s_ca_certificate)
		        .get_cluster_id();
	}
}

infrastructure_state::~infrastructure_state()
{
	// Container events arriving from now on find no state.
	m_container_token.reset();
}

infrastructure_store &infrastructure_state::store()
{
	return m_impl->m_state;
}

const infrastructure_store &infrastructure_state::store() const
{
	return m_impl->m_state;
}

const child_link_index &infrastructure_state::child_links() const
{
	return m_impl->m_child_links;
}

std::string infrastructure_state::normalize_path(const std::string &path) const
{
	if(path.empty() || path[0] == '/')
	{
		return path;
	}
	Poco::Path base(m_parameters.root_dir);
	base.makeDirectory();
	return Poco::Path(path).makeAbsolute(base).toString();
}

void infrastructure_state::init(const std::string &machine_id, const std::string &host_tags)
{
	m_machine_id = machine_id;
	tavrixproto::orchestrator_events events;
	tavrixproto::congroup_update_event *evt = events.add_events();
	evt->set_type(tavrixproto::ADDED);
	tavrixproto::container_group *host = evt->mutable_object();
	host->mutable_uid()->set_kind("host");
	host->mutable_uid()->set_id(machine_id);
	auto &tags = *host->mutable_tags();
	tags["host.hostName"] = trovi_gethostname();
	tags["host.mac"] = machine_id;
	const std::string cluster_name = get_k8s_cluster_name();
	if(!cluster_name.empty())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Setting kubernetes.cluster.name: %s", cluster_name.c_str());
		}
		tags["kubernetes.cluster.name"] = cluster_name;
	}
	for(const auto &item : trovi_split(host_tags, ','))
	{
		const auto parts = trovi_split(item, ':');
		if(parts.size() != 2)
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "infra_state: Could not split agent tag %s into key/value",
			          item.c_str());
			continue;
		}
		tags["agent.tag." + parts[0]] = parts[1];
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Adding local host information: %s",
		          events.DebugString().c_str());
	}
	receive_hosts_metadata(events);
	get_our_container_id();
}

std::shared_ptr<const trovi_container_info>
infrastructure_state::get_container_info(const std::string &container_id)
{
	return m_inspector->m_container_manager.get_container(container_id);
}

void infrastructure_state::receive_hosts_metadata(const tavrixproto::orchestrator_events &events)
{
	std::lock_guard<std::mutex> lock(m_host_events_mutex);
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: Lock and receive hosts metadata");
	}
	for(const auto &evt : events.events())
	{
		m_impl->m_host_events.push_back(evt);
		m_refresh_schedule.m_host_events_queued.store(true, std::memory_order_release);
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: %ld hosts metadata received. Unlock.",
		          static_cast<long>(m_impl->m_host_events.size()));
	}
}

std::deque<tavrixproto::congroup_update_event> infrastructure_state::queued_host_events() const
{
	std::lock_guard<std::mutex> lock(m_host_events_mutex);
	return m_impl->m_host_events;
}

std::string infrastructure_state::get_k8s_cluster_id() const
{
	if(m_k8s_cluster_id.empty())
	{
		m_impl->m_state.visit(k8s_kind::Namespace,
		                      [this](const tavrixproto::container_group &cg)
		                      {
			                      auto tag =
			                          cg.tags().find("kubernetes.namespace.name");
			                      if(tag != cg.tags().end() && tag->second == "default")
			                      {
				                      m_k8s_cluster_id = cg.uid().id();
			                      }
		                      });
	}
	return m_k8s_cluster_id;
}

std::string infrastructure_state::get_cluster_name_from_agent_tags() const
{
	const auto *unit = dynamic_cast<const type_config<std::string> *>(
	    configuration_manager::instance()->get_configuration_unit("tags"));
	if(unit == nullptr)
	{
		return "";
	}
	Poco::RegularExpression pattern(CLUSTER_NAME_PATTERN);
	std::vector<std::string> parts;
	if(pattern.split(unit->get_value(), 0, parts) == 0 || parts.empty())
	{
		return "";
	}
	return parts.back();
}

std::string infrastructure_state::get_k8s_cluster_name()
{
	if(m_k8s_cluster_name_cached)
	{
		return m_k8s_cluster_name;
	}
	m_k8s_cluster_name = !m_parameters.k8s_cluster_name.empty()
	                         ? m_parameters.k8s_cluster_name
	                         : get_cluster_name_from_agent_tags();
	m_k8s_cluster_name_cached = true;
	return m_k8s_cluster_name;
}

void infrastructure_state::set_cluster_id_from_backup()
{
	if(!m_k8s_cluster_id.empty())
	{
		return;
	}
	const uint64_t now = trovi_utils::get_current_time_ns();
	m_k8s_cluster_id = m_impl->m_persistent_state.get_local(now).second.cluster_id();
	if(m_k8s_cluster_id.empty())
	{
		m_k8s_cluster_id = m_impl->m_persistent_state.get_global(now).second.cluster_id();
	}
	if(m_k8s_cluster_id.empty())
	{
		return;
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Retrieved cluster id from backup file: %s", m_k8s_cluster_id.c_str());
	}
}
