#pragma once

#include "config/type_config.h"
#include "docker_events/infrastructure_scope_source.h"
#include "event_source/security_host_metadata_receiver.h"
#include "infrastructure_state/infrastructure_state_iface.h"
#include "infrastructure_state/refresh_schedule.h"
#include "infrastructure_store/congroup_key.h"
#include "infrastructure_store/infrastructure_store.h"
#include "infrastructure_store/interval_timer.h"
#include "infrastructure_store/k8s_kind.h"
#include "k8s_store/our_k8s_limits.h"
#include "perf/perf_manager.h"
#include "prom_infra_iface.h"

#include <boost/logic/tribool.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <experimental/propagate_const>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class child_link_index;
class cvclient;
class k8s_delegator;
class k8s_limits;
struct new_k8s_delegator;
class event_scope;
class secure_netsec_cg_iface;
class trovi;
class trovi_threadinfo;
class trovi_bearer_token;
class trovi_ssl;
class uri;
namespace google
{
namespace protobuf
{
class Message;
}
} // namespace google
namespace Poco
{
class RegularExpression;
}
namespace tavrixproto
{
class congroup_uid;
class congroup_update_event;
class container_group;
class container_label;
class k8s_local_state;
class k8s_metadata;
class k8s_metadatum;
class k8s_pod;
class k8s_state;
} // namespace tavrixproto
namespace vxc_internal
{
class K8sResourcesStreamRequest;
}

/** The kinds whose groups hang from the host, each with the tag holding its name. */
extern const std::unordered_map<std::string, std::string> kind_to_name_tag;

/** Delegation settings read as signed: a negative count forces delegation. */
extern type_config<int32_t> c_delegated_node_count;
extern type_config<std::chrono::seconds> c_k8s_delegator_node_retry_delay;

/**
 * The agent's graph of container groups: the host, its containers and the
 * Kubernetes objects around them, fed by the companion's resources stream,
 * the container manager, host metadata and pushed local state. Built,
 * initialised, refreshed and queried on the analyzer's thread; host metadata
 * may arrive from any thread.
 */
class infrastructure_state : public infrastructure_state_iface,
                             public virtual prom_infra_iface,
                             public tvagent::security_host_metadata_receiver,
                             public infrastructure_scope_source
{
public:
	/** Moved into the state at construction. */
	struct parameters
	{
		/** The install root: companion socket prefix, base of relative paths, backups. */
		std::string root_dir;
		std::string customer_id;
		/** From the agent configuration; empty when not configured. */
		std::string k8s_cluster_name;
		/** Decide delegation from the graph instead of the API server. */
		bool companion_delegation = false;
	};

	/** A registered scope and its stored match. */
	struct reg_scope_t;

	struct rate_metric_state_t
	{
		double m_last_value = 0;
		uint64_t m_last_ts = 0;
		double m_last_rate = 0;
	};

	/** Nanoseconds since the Unix epoch, from the wall clock. */
	struct infra_clock
	{
		using duration = std::chrono::duration<int64_t, std::nano>;
		using rep = duration::rep;
		using period = duration::period;
		using time_point = std::chrono::time_point<infra_clock, duration>;
		static constexpr bool is_steady = false;
		static time_point now();
	};

	using update_handler_t = std::function<void(const tavrixproto::congroup_update_event *)>;
	using stream_callback_t = std::function<void(bool, google::protobuf::Message *)>;
	using ip_observer_t = std::function<void(const tavrixproto::container_group &,
	                                         const std::string &, infra_clock::time_point)>;

	static const std::string POD_STATUS_REASON_TAG;
	static const std::string POD_STATUS_PHASE_TAG;
	static const std::string UNSCHEDULABLE_TAG;
	static const std::string CONTAINER_WAITING_METRIC_NAME;
	static const std::string CONTAINER_TERMINATED_METRIC_NAME;
	static const std::string CONTAINER_ID_TAG;
	static const std::string CONTAINER_STATUS_REASON_TAG;
	static const std::string POD_META_DELETION_TS_TAG;
	static const std::string POD_META_CREATION_TS_TAG;
	static const std::string M_ANNOTATION_REGEX_STRING;
	static const std::string M_NAME_REGEX_STRING;
	static const Poco::RegularExpression M_ANNOTATION_REGEX;
	static const Poco::RegularExpression M_NAME_REGEX;

	static type_config<uint32_t> c_orchestrator_queue_len;
	static type_config<int32_t> c_orchestrator_gc;
	static type_config<uint32_t> c_orchestrator_informer_wait_time_s;
	static type_config<uint32_t> c_orchestrator_tick_interval_ms;
	static type_config<uint32_t> c_orchestrator_low_ticks_needed;
	static type_config<uint32_t> c_orchestrator_low_event_threshold;
	static type_config<bool> c_orchestrator_filter_empty;
	static type_config<uint32_t> c_orchestrator_batch_messages_queue_length;
	static type_config<uint32_t> c_orchestrator_batch_messages_tick_interval_ms;
	static type_config<bool> c_k8s_ssl_verify_certificate;
	static type_config<std::string> c_k8s_bt_auth_token;
	static type_config<std::vector<std::string>> c_k8s_include_types;
	static type_config<std::vector<std::string>> c_k8s_pod_status_wl;
	static type_config<bool> c_k8s_terminated_pods_enabled;
	static type_config<bool> c_k8s_terminated_pods_enabled_if_delegated;
	static type_config<bool> c_k8s_completed_jobs_enabled;
	static type_config<uint32_t> c_k8s_event_counts_log_time;
	static type_config<std::string> c_k8s_url;
	static type_config<std::string> c_k8s_ca_certificate;
	static type_config<std::string> c_k8s_ssl_certificate;
	static type_config<std::string> c_k8s_ssl_key;
	static type_config<uint64_t> c_k8s_timeout_s;
	static type_config_builder<std::string>::ptr c_k8s_ssl_key_password;
	static type_config<std::string> c_k8s_ssl_certificate_type;
	static type_config<bool> c_k8s_autodetect;
	static type_config<uint64_t> c_k8s_refresh_interval;
	static type_config_builder<uint32_t>::ptr c_k8s_max_rnd_conn_delay;
	static type_config_builder<uint32_t>::ptr c_k8s_min_rnd_conn_delay;
	static type_config_builder<double>::ptr c_k8s_per_node_conn_delay;
	static type_config_builder<uint32_t>::ptr c_k8s_cluster_size;
	static type_config<bool> c_thin_corvell_enabled;
	static type_config_builder<bool>::ptr c_k8s_coldstart_manager_enabled;
	static type_config_builder<uint32_t>::ptr c_k8s_max_wait_for_lock_sec;
	static type_config_builder<uint16_t>::ptr c_k8s_max_parallel_cold_starts;
	static type_config_builder<uint32_t>::ptr c_k8s_max_cold_start_duration;
	static type_config_builder<uint32_t>::ptr c_k8s_leader_election_lease_duration;
	static type_config_builder<uint32_t>::ptr c_k8s_leader_election_renew_deadline;
	static type_config_builder<uint32_t>::ptr c_k8s_leader_election_retry_period;
	static type_config_builder<std::string>::ptr c_k8s_leader_election_namespace;
	static type_config_builder<bool>::ptr c_k8s_enforce_leader_election;
	static type_config<uint64_t> c_congroup_ttl_s;
	static type_config<std::vector<std::string>> c_pod_prefix_for_cidr_retrieval;
	static type_config<bool> c_clear_policy_scope_cache;
	static type_config<uint32_t> c_be_push_timeout;
	static type_config<bool> c_be_push_enforce;
	static type_config<bool> c_be_push_override;
	static type_config_builder<std::vector<std::string>>::ptr c_k8s_allow_list_kinds;
	static type_config<bool> c_k8s_delegation_election;
	static type_config<bool> c_k8s_infrastate_backup_enabled;
	static type_config_builder<bool>::ptr c_k8s_enable_kubelet_watcher;
	static type_config_builder<std::string>::ptr c_k8s_kubelet_host;
	static type_config_builder<uint32_t>::ptr c_k8s_kubelet_port;
	static type_config_builder<uint32_t>::ptr c_k8s_kubelet_frequency;
	static type_config_builder<bool>::ptr c_k8s_kubelet_use_http;
	static type_config<std::chrono::seconds> c_perf_print_interval;

	/**
	 * inspector must outlive the state; netsec (not owned) and limits may be
	 * null. subscribed: connect to the companion without subscribe_to_k8s.
	 */
	infrastructure_state(parameters &&params, trovi *inspector, secure_netsec_cg_iface *netsec,
	                     const std::shared_ptr<k8s_limits> &limits, bool subscribed);
	virtual ~infrastructure_state();
	infrastructure_state(const infrastructure_state &) = delete;
	infrastructure_state &operator=(const infrastructure_state &) = delete;

	/** Records the machine id and queues the local host's group for the next refresh. */
	void init(const std::string &machine_id, const std::string &host_tags);
	bool inited() const { return m_inspector != nullptr; }
	/** False for good once the state asked for an agent restart. */
	bool healthy() const { return !m_force_restart; }
	bool subscribed() const { return m_k8s_subscribed; }

	std::string get_k8s_cluster_name() override;
	std::string get_machine_id() const override { return m_machine_id; }
	std::shared_ptr<const trovi_container_info>
	get_container_info(const std::string &container_id) override;
	/** Callable from any thread: queues the events for the next refresh. */
	void receive_hosts_metadata(const tavrixproto::orchestrator_events &events) override;
	/** Rebuilds every host group from the queue; the caller holds m_host_events_mutex. */
	void refresh_hosts_metadata();
	/** Gives a host about to be added the node that shares one of its addresses. */
	void link_host_to_node(tavrixproto::container_group &host);
	/** The collector's annotations of the orchestrator objects; ts in ns. */
	std::unique_ptr<tavrixproto::k8s_metadata> make_metadata_message(uint64_t ts);
	std::string get_k8s_cluster_id() const override;

	/** The cluster name given in the agent's "tags" setting (cluster:<name>), or empty. */
	std::string get_cluster_name_from_agent_tags() const;
	/** Fills the cluster id from the backups while it is still empty. */
	void set_cluster_id_from_backup();

	/** A relative path made absolute against the install root; others unchanged. */
	std::string normalize_path(const std::string &path) const;

	const std::string &get_k8s_url() const override { return m_k8s_url; }
	const std::string &get_k8s_bt_auth_token() const { return m_k8s_bt_auth_token; }
	const std::string &get_k8s_ca_certificate() const { return m_k8s_ca_certificate; }
	const std::string &get_k8s_ssl_certificate() const { return m_k8s_ssl_certificate; }
	const std::string &get_k8s_ssl_key() const { return m_k8s_ssl_key; }

	/** The groups, for the components that walk them. */
	infrastructure_store &store();
	const infrastructure_store &store() const;
	trovi *inspector() const { return m_inspector; }
	/** A copy of the host events waiting for the next refresh. */
	std::deque<tavrixproto::congroup_update_event> queued_host_events() const;

	// Update events: one event applied to the store, the links, the object
	// stores and the address index.
	using congroup_uids = google::protobuf::RepeatedPtrField<tavrixproto::congroup_uid>;
	void handle_event(const tavrixproto::congroup_update_event *evt, bool overwrite);
	void load_single_event(const tavrixproto::congroup_update_event &evt, bool overwrite);
	/** Stores a filtered copy of cg under key, replacing what was there; no links. */
	void add(const congroup_key &key, const tavrixproto::container_group &cg);
	void handle_update_event_thin_corvell(const tavrixproto::congroup_update_event *evt);
	void handle_update_event_no_thin_corvell(const tavrixproto::congroup_update_event *evt);
	void handle_cluster_cidr(const tavrixproto::container_group &cg);
	void purge_tags_and_copy(tavrixproto::container_group &dst,
	                         const tavrixproto::container_group &src);
	void catch_our_k8s_limits(const congroup_key &key, const tavrixproto::container_group &cg);
	const std::string &get_cluster_cidr() const override { return m_cluster_cidr; }
	const std::string &get_service_cidr() const override { return m_service_cidr; }

	// Links, orphans and namespace parents.
	using ancestor_set = std::unordered_set<congroup_key, congroup_key_hash>;
	void connect(const congroup_key &key);
	/** update: the key is added again at once, so its children keep their links to it. */
	void remove(const congroup_key &key, bool update);
	/** The index of child links, whose counter gives the cost of removals. */
	const child_link_index &child_links() const;
	/** Drops the parent link to parent_key from the children of node_key. */
	void remove_parent_recursively(const congroup_key &parent_key,
	                               const congroup_key &node_key);
	void connect_to_namespace(const congroup_key &key);
	void connect_orphans();
	void create_namespace_parent_for_pods(
	    const std::unordered_map<std::string, std::string> &namespace_uids);
	static bool has_link(const congroup_uids &links, const congroup_key &key);
	bool kind_is_allowed(const std::string &kind) const;
	/** Each key found more than once, with its number of surplus entries. */
	std::map<congroup_key, uint32_t> get_duplicated_link(const congroup_uids &links) const;
	/** Every ancestor of the key, a walk that ends on cycles; none when not stored. */
	std::optional<ancestor_set> ancestors(const congroup_key &key) const;

	// IP address index.
	void add_ip_mappings(const tavrixproto::container_group &cg);
	void remove_ip_mappings(const tavrixproto::container_group &cg);
	/** Called, in registration order, for every address a group is indexed under. */
	void add_cg_ip_observer(ip_observer_t callback);
	void find_clbk_cgs_by_ip(const std::string &ip, const ip_observer_t &callback) const;
	/** The node holding the address, else the owner of the last pod holding it. */
	infrastructure_store::read_guard match_from_addr(const std::string &ip, bool *found) const;

	// Companion resources stream and the periodic work.
	void subscribe_to_k8s();
	void connect_to_k8s(uint64_t ts);
	/** ts: the processed event's time, nanoseconds since the epoch. */
	void refresh(uint64_t ts);
	/**
	 * For the owner that refreshes on every event, inline: when refresh(ts)
	 * would only take ts as the state's time, takes it and returns true.
	 */
	bool skip_idle_refresh(uint64_t ts)
	{
		if(!m_refresh_schedule.idle(ts))
		{
			return false;
		}
		m_refresh_schedule.m_now_ns = ts;
		return true;
	}
	const refresh_schedule &schedule() const { return m_refresh_schedule; }
	void reset();
	void k8s_generate_user_event(bool ok);
	/** Push enabled, and restart needed. */
	std::pair<bool, bool> wait_be_push_support();
	/** Any thread: the backend's answer on push support. */
	void set_be_push_enabled(bool supported);
	/** Any thread: the companion's initial list is complete, or its stream closed. */
	void set_corvell_ready(bool ready);
	bool corvell_ready() const { return m_corvell_ready; }

	// Tag and relation queries: read-only walks over the graph. Each walk
	// visits a group at most once, so a cycle of links ends it.
	using visited_t = std::unordered_set<congroup_key, congroup_key_hash>;
	using tags_t = std::unordered_map<std::string, std::string>;
	using group_callback_t = std::function<void(const tavrixproto::container_group &)>;
	/** Called per group of a walk; sets the flag to stop the walk. */
	using tree_callback_t = std::function<int(const tavrixproto::container_group &, bool &)>;

	/** Depth first from key through parents (true) or children; the sum of the results. */
	int iterate_tree(bool parents, const congroup_key &key, const tree_callback_t &callback,
	                 bool &stop, visited_t &visited) const;
	int iterate_parent_tags(const congroup_key &key,
	                        const tag_callback_t &callback) const override;
	/** Adds the Kubernetes name tags of the group and its ancestors; how many were met. */
	int get_scope_names(const congroup_key &key, event_scope *scope) const override;
	bool match_name(const std::string &tag_key, std::string *kind) const override;
	std::string get_parent_ip_address(const congroup_key &key) const override;
	/** The nearest group of kind upward, the group itself included. */
	bool find_parent_kind(const congroup_key &key, const std::string &kind,
	                      congroup_key &found) const;
	/** The nearest group upward holding the tag (tags, then internal tags) decides. */
	bool find_tag(const congroup_key &key, const std::string &tag,
	              std::string &value) const override;
	bool find_tag(const congroup_key &key, const std::string &tag, std::string &value,
	              visited_t &visited) const;
	/** The group's own tags, copied over tags; how many. */
	int get_tags(const congroup_key &key, tags_t &tags) const override;
	/** The wanted tags of the group and its ancestors; an ancestor's value wins. */
	int find_tag_list(const congroup_key &key, const std::unordered_set<std::string> &wanted,
	                  tags_t &tags) const override;
	int find_tag_list(congroup_key key, const std::unordered_set<std::string> &wanted,
	                  tags_t &tags, visited_t &visited) const;
	/** Keys of the Mesos and Marathon labels: beginning with "mesos" or "marathon". */
	static bool is_mesos_label(const std::string &key);
	/** Appends the group's Mesos and Marathon internal tags; visited may be null. */
	void
	get_orch_labels(congroup_key key,
	                google::protobuf::RepeatedPtrField<tavrixproto::container_label> *labels,
	                visited_t *visited);

	void find_clbk_cg(const std::string &kind, const std::string &id,
	                  const group_callback_t &callback) const;
	/** Every pod parent of the container, each under its guard. */
	void find_clbk_container_pod(const tavrixproto::container_group &container,
	                             const group_callback_t &callback) const;
	void find_clbk_container_pod(const std::string &container_id,
	                             const group_callback_t &callback) const;
	/** The deployment (through its replica set), daemon set, stateful set or job. */
	infrastructure_store::read_guard
	get_pod_owner(const tavrixproto::container_group &pod) const;
	std::string get_container_id_from_k8s_pod_and_k8s_pod_name(
	    const congroup_key &pod_key, const std::string &container_name) const override;
	std::string get_k8s_pod_uid(const std::string &namespace_name,
	                            const std::string &pod_name) const override;
	/** Whether a pod or node under this agent's node has the address. */
	bool find_local_ip(const std::string &address, congroup_key *found) const override;
	void get_congroups_by_kind(const std::string &kind, const group_callback_t &callback) const;
	std::unordered_set<std::string> test_only_get_container_ids() const;
	/** Pod annotations the companion is asked to report; only grows. */
	void add_annotation_filter(const std::string &name);
	const std::set<std::string> &annotation_filter() const { return m_annotation_filter; }

	// Kubernetes API environment and the agent's own node.
	/** Where the in-cluster service account keeps its files; tests point it elsewhere. */
	struct service_account_paths
	{
		std::string token;
		std::string ca_certificate;
	};
	static service_account_paths s_service_account;

	/** Builds, once each, the TLS material (https only) and the bearer token. */
	void init_k8s_ssl(const uri &url) const;
	/** Shared by every API client; null until init_k8s_ssl built them. */
	std::shared_ptr<trovi_ssl> get_k8s_ssl() const { return m_k8s_ssl; }
	std::shared_ptr<trovi_bearer_token> get_k8s_bt() const { return m_k8s_bt; }
	/** The container of the agent's own process (empty outside one); false without its thread.
	 */
	bool get_our_container_id();
	const std::string &our_container_id() const { return m_our_container_id; }
	/** Looks for the agent's node above its container or one of container_ids (may be null). */
	void find_our_k8s_node(const std::vector<std::string> *container_ids);
	const std::string &get_k8s_node() const { return m_k8s_node; }
	const std::string &get_k8s_node_uid() const { return m_k8s_node_uid; }
	/** True once the node was found with its name: the search is over. */
	bool k8s_node_actual() const { return m_k8s_node_actual; }

	// Scope matching: each predicate is decided by the nearest group upward
	// carrying its key; results are cached per group id and scope text.
	bool match_scope(const congroup_key &key, const scope_t &scope) override;
	/** Every container is evaluated (and cached), also after a match. */
	bool match_scope_all_containers(const scope_t &scope);
	/**
	 * Decides pending predicates on the group, then on its parents, depth
	 * first; false once one fails or a parent is not stored.
	 */
	bool walk_and_match(const congroup_key &key, scope_t &pending) const;
	/** The walk's answer: predicates left undecided pass only when all are negative. */
	bool settle(bool held, const scope_t &pending) const;
	/** The walk from the key, sharing answers along chains while the state stays. */
	bool match_upward(const congroup_key &key, const scope_t &scope, uint64_t hash);
	bool register_scope(std::string &name, bool host, bool container,
	                    const scope_t &scope) override;
	bool check_registered_scope(const std::string &name) const override;
	bool get_cached_result(const std::string &id, uint64_t hash, bool *result) const;
	/** An existing result for the id and hash stays. */
	void insert_cached_result(const std::string &id, uint64_t hash, bool result);
	/** Erases every result of the id; how many ids were erased (0 or 1). */
	size_t clear_cached_result(const std::string &id);
	void clear_scope_cache() override;
	bool clear_scope_cache_config_enabled() override;
	/** The scope's text form: each predicate's short text, separated by a blank. */
	static std::string as_string(const scope_t &scope);

	// Container events: the container manager's containers as groups of kind
	// "container", with their Mesos and Marathon environment.
	/** A new or updated container; tinfo (may be null) is the thread that caused it. */
	void on_new_container(const trovi_container_info &container, trovi_threadinfo *tinfo);
	void on_remove_container(const trovi_container_info &container);
	/** Internal tags of a Marathon application found in the container's environment. */
	void scrape_mesos_env(const trovi_container_info &container, trovi_threadinfo *tinfo);

	// Diagnostics: the graph through the log; nothing changes.
	/** Every group at trace priority; costs nothing with trace off. */
	void print_state() const;
	/**
	 * The group an update event changed at trace priority, after each event:
	 * what changed, where the whole state per event would cost its square.
	 */
	void print_changed(const congroup_key &key) const;
	/** One group's text form at debug priority. */
	void print_obj(const congroup_key &key) const;
	/** Table sizes and duplicated links at debug priority, at most once per 30 s. */
	void dump_memory_info() const;
	/** The timers' statistics at info priority, every infra_state.perf_print_interval. */
	void print_perf_stats(uint64_t ts);

	// Rates of cumulative counters, per group and metric, at export time.
	/** The rate of value at ts (ns) against state, which it updates; 0 at first. */
	static double calculate_rate(rate_metric_state_t &state, double value, uint64_t ts);
	/** Replaces each rate metric of the exported copy by its rate. */
	void calculate_rate_metrics(tavrixproto::container_group *group, uint64_t ts);
	/** Forgets the rate memory of a group removed in full. */
	void delete_rate_metrics(const congroup_key &key);

	// Kubernetes state export, per flush: the whole cluster (global) or what
	// relates to this host's containers and node (local), as legacy per-kind
	// messages (dedicated) or as copies of the groups (generic).
	using groups_t = google::protobuf::RepeatedPtrField<tavrixproto::container_group>;
	/** Dedicated global export; before the companion is ready, the backup when enabled. */
	void get_state(tavrixproto::k8s_state *state, uint64_t ts);
	/** Generic global export, appended to groups. */
	void get_state(groups_t *groups, uint64_t ts);
	/** Dedicated local export; before the companion is ready, the backup when enabled. */
	void state_of(const std::vector<std::string> &container_ids, tavrixproto::k8s_state *state,
	              uint64_t ts);
	/** Generic local export into an empty field. */
	void state_of(const std::vector<std::string> &container_ids, groups_t *groups, uint64_t ts);
	/** Common block without parents, name and annotations of one group. */
	void export_k8s_metadata(const tavrixproto::container_group &group,
	                         tavrixproto::k8s_metadatum &md);
	bool is_valid_for_export(const tavrixproto::container_group &group) const;

	// Delegation: whether this node reports the cluster-wide state, from the
	// companion's election, else by node name over the graph (companion mode)
	// or from the API server's node list (URL mode).
	bool check_k8s_delegation() const;
	/** The decision without the election. */
	bool check_k8s_delegation_impl() const;
	/** Any thread: the companion's election result. */
	void set_delegation(bool delegated,
	                    const google::protobuf::RepeatedPtrField<std::string> &delegated_nodes,
	                    bool election_failed);
	/** The next URL-mode check builds a new node-list delegator. */
	void reset_k8s_delegator() const;

	// Local state pushed by the backend: its Kubernetes objects replace the
	// stored ones of every kind but pods and nodes, and are linked in.
	void process_k8s_local_state(const tavrixproto::k8s_local_state &msg);
	void convert_k8s_local_state_to_infra_store_map(
	    const tavrixproto::k8s_state &state, infrastructure_store::state_t &out,
	    std::unordered_map<std::string, std::string> &names);
	/** Namespace parents named by name get the namespace's uid. */
	void unresolve_names(infrastructure_store::state_t &groups,
	                     const std::unordered_map<std::string, std::string> &names);

private:
	/** The state that holds schema messages and the stores built on them. */
	struct impl;

	using ip_index_t = std::unordered_map<
	    std::string,
	    std::unordered_map<congroup_key, infra_clock::time_point, congroup_key_hash>>;

	// The backup directory: the setting as given, or its default under the root.
	static std::string backup_directory(const std::string &root_dir);

	// Tag and relation queries.
	infrastructure_store::read_guard get_pod_owner(const tavrixproto::container_group &pod,
	                                               visited_t &visited) const;

	// Kubernetes state export.
	void emit(const tavrixproto::container_group &group, tavrixproto::k8s_state *state,
	          uint64_t ts, bool global);
	void emit_pod(const tavrixproto::container_group &group, const ancestor_set &ancestors,
	              tavrixproto::k8s_pod *pod, uint64_t ts, bool global);
	void record_pod_status_count(const tavrixproto::container_group &group,
	                             const ancestor_set &parents);
	/** Counts objects per namespace and puts names where the objects hold ids. */
	void resolve_names(tavrixproto::k8s_state *state);
	/** The containers, then the local node's children not yet reached, through step. */
	template <typename T, typename Step>
	void walk_local(const std::vector<std::string> &container_ids, T *out, visited_t &visited,
	                Step step);
	/** Ancestors first, each group once. */
	void state_of(const tavrixproto::container_group &group, tavrixproto::k8s_state *state,
	              visited_t &visited, uint64_t ts);
	void state_of(const tavrixproto::container_group &group, groups_t *groups,
	              visited_t &visited, uint64_t ts);
	void add_name_to_md(const tavrixproto::container_group &group,
	                    tavrixproto::k8s_metadatum &md);

	// Kubernetes API environment: the API URL, token and CA paths from the
	// in-cluster environment, once, by the constructor.
	void configure_k8s_environment();

	// Container events: subscribes on_new_container and on_remove_container
	// through a token the destructor drops, since the container manager
	// keeps its callbacks for the inspector's lifetime.
	void subscribe_to_container_manager();

	update_handler_t m_update_handler;
	// Const methods see the data as const, as they did as plain members.
	std::experimental::propagate_const<std::unique_ptr<impl>> m_impl;
	ip_index_t m_ip_index;
	std::unordered_map<congroup_key, uint64_t, congroup_key_hash> m_pending_removals;
	std::string m_cluster_cidr;
	std::string m_service_cidr;
	std::unordered_map<congroup_key, std::vector<congroup_key>, congroup_key_hash> m_orphans;
	mutable std::mutex m_host_events_mutex;
	std::unordered_map<std::string, std::unordered_map<uint64_t, bool>> m_scope_cache;
	// Walk answers per scope hash and group, good for one generation of the store.
	std::unordered_map<uint64_t, std::unordered_map<congroup_key, bool, congroup_key_hash>>
	    m_walk_results;
	uint64_t m_walk_results_generation = 0;
	parameters m_parameters;
	trovi *m_inspector;
	std::string m_machine_id;
	// Read inline by the owner's per-event test; holds the state's "now".
	refresh_schedule m_refresh_schedule;
	std::unique_ptr<cvclient> m_k8s_cvclient;
	stream_callback_t m_k8s_callback;
	bool m_k8s_subscribed;
	bool m_k8s_connected = false;
	std::shared_ptr<k8s_limits> m_k8s_limits;
	mutable std::string m_k8s_cluster_id;
	interval_timer m_k8s_refresh_timer;
	interval_timer m_k8s_connect_timer;
	interval_timer m_removal_timer;
	int32_t m_k8s_last_status = -1;
	std::string m_k8s_node;
	std::string m_k8s_node_uid;
	bool m_k8s_node_actual = false;
	secure_netsec_cg_iface *m_secure_netsec;
	std::unordered_map<congroup_key, std::unordered_map<std::string, rate_metric_state_t>,
	                   congroup_key_hash>
	    m_rate_metric_states;
	std::unordered_map<std::string, rate_metric_state_t> m_restart_rates;
	std::set<std::string> m_annotation_filter;
	std::string m_k8s_url;
	std::string m_k8s_bt_auth_token;
	std::string m_k8s_ca_certificate;
	std::string m_k8s_ssl_certificate;
	std::string m_k8s_ssl_key;
	std::string m_k8s_cluster_name;
	bool m_k8s_cluster_name_cached = false;
	std::set<std::string> m_allow_list_kinds;
	std::string m_our_container_id;
	our_k8s_limits m_our_k8s_limits;
	std::vector<ip_observer_t> m_ip_observers;
	std::atomic<bool> m_corvell_ready{false};
	// Written by set_delegation, which may run on another thread than the checks.
	std::atomic<bool> m_delegation_election_failed{false};
	mutable std::atomic<bool> m_is_k8s_delegated{false};
	std::atomic<int32_t> m_delegation_log_count{0};
	mutable std::unique_ptr<new_k8s_delegator> m_new_k8s_delegator;
	mutable std::unique_ptr<k8s_delegator> m_k8s_delegator;
	perf_manager m_perf;
	interval_timer m_perf_print_timer;
	boost::logic::tribool m_be_push_supported = boost::logic::indeterminate;
	std::condition_variable m_be_push_cv;
	std::mutex m_be_push_mutex;
	std::atomic<bool> m_force_restart{false};
	mutable std::shared_ptr<trovi_ssl> m_k8s_ssl;
	mutable std::shared_ptr<trovi_bearer_token> m_k8s_bt;
	std::unordered_map<std::string, std::string> m_scope_name_tags;

	// Update events: the filtered copy and its addresses, without the own-limits import.
	void store_copy(const congroup_key &key, const tavrixproto::container_group &cg);
	/**
	 * An updated group whose links may differ: removed, stored again and linked
	 * anew; update_stores hands it to the object stores between copy and links.
	 */
	void replace_and_connect(const congroup_key &key, const tavrixproto::container_group &cg,
	                         bool update_stores);
	/** Takes the address range a tag of cg carries into range, when cg has the tag. */
	void adopt_cidr(const tavrixproto::container_group &cg, const char *tag, const char *name,
	                std::string &range);

	// The walk of the queries through parents (true) or children; step returns
	// true to end it.
	void walk(bool parents, const congroup_key &key, visited_t &visited,
	          const std::function<bool(const tavrixproto::container_group &)> &step) const;

	// Companion stream.
	vxc_internal::K8sResourcesStreamRequest build_resources_request(bool push_enabled) const;
	void open_k8s_stream(uint64_t ts, bool push_enabled);
	void on_k8s_batch(bool ok, google::protobuf::Message *msg);
	// Empties the graph; the caller holds the host-events lock.
	void clear_graph();
	void run_delayed_removals(uint64_t ts);
	// The idle window from the timers the refresh would test next.
	void schedule_next_refresh();
	// A reset that found the host-events lock busy: run before the next stream opens.
	bool m_reset_pending = false;
	// Set while a client's process_queue runs: a replaced client waits in
	// m_retired_cvclient until the poll that runs its callback returns.
	bool m_polling_cvclient = false;
	std::unique_ptr<cvclient> m_retired_cvclient;

	// Container events: declared last, so that it is dropped first.
	std::shared_ptr<infrastructure_state *> m_container_token;
};

/**
 * Decides the pending predicates whose key the group carries (tags, then
 * internal tags) and removes them; false at the first that fails.
 */
bool evaluate_on(const tavrixproto::container_group &group, scope_resolver_iface::scope_t &pending);
