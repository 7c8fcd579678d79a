#pragma once

#include "config/type_config.h"
#include "connections/trovi_connection.h"
#include "features/feature_base.h"
#include "object_filter/base_filter.h"
#include "records/trovi_executed_command.h"
#include "security/flush_gate.h"
#include "security/schema_types.h"

#include <google/protobuf/map.h>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class aws_metadata_refresher;
class infrastructure_state;
class secure_audit_filter;
class secure_audit_handler;
class secure_audit_internal_metrics;
class thread_analyzer_info;
class file_open_hooks;
class trovi_configuration;
class trovi_connection_manager;
struct morv_ipv4_tuple;

namespace secure
{
class K8sAudit;
}

/** The "secure audit" feature, on top of "secure" and "full monitor". */
extern feature_base secure_audit_feature;

/** Where the Kubernetes audit receiver hands each event, on the capture thread. */
class secure_k8s_audit_event_sink_iface
{
public:
	virtual void filter_and_append_k8s_audit(
	    const nlohmann::json &event, std::vector<std::string> &active_filters,
	    std::unordered_map<std::string, std::unordered_map<std::string, std::string>>
	        &filters) = 0;

protected:
	~secure_k8s_audit_event_sink_iface() = default;
};

/**
 * The activity audit: executed commands, new TCP connections, files opened
 * for writing and Kubernetes audit events, each labelled with host, cloud
 * and orchestrator metadata, gathered in one report handed to the protocol
 * side every frequency seconds. Repeats are dropped by the audit filter.
 * Capture thread only; takes no lock.
 */
class secure_audit : public secure_k8s_audit_event_sink_iface
{
public:
	using label_map = google::protobuf::Map<std::string, std::string>;
	using k8s_filters =
	    std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

	enum connection_type
	{
		CLIENT = 0,
		SERVER = 1,
	};

	static type_config<bool> c_secure_audit_executed_commands_enabled;
	static type_config<int> c_secure_audit_executed_commands_per_container_limit;
	static type_config<bool> c_secure_audit_connections_enabled;
	static type_config<bool> c_secure_audit_connections_local;
	static type_config<bool> c_secure_audit_connections_cmdline;
	static type_config<int> c_secure_audit_connections_cmdline_maxlen;
	static type_config<bool> c_secure_audit_connections_only_interactive;
	static type_config<bool> c_secure_audit_file_writes_enabled;
	static type_config<bool> c_secure_audit_file_writes_cmdline;
	static type_config<bool> c_secure_audit_file_writes_only_interactive;
	static type_config<std::vector<std::string>> c_secure_audit_file_writes_exclude;
	static type_config<bool> c_secure_audit_k8s_audit_enabled;
	static type_config_ptr<int> c_secure_audit_frequency;
	static type_config<int> c_secure_audit_executed_commands_limit;
	static type_config<int> c_secure_audit_connections_limit;
	static type_config<int> c_secure_audit_file_accesses_limit;
	static type_config<int> c_secure_audit_k8s_limit;
	static type_config<bool> c_audit_labels_enabled;
	static type_config<int> c_audit_labels_max_agent_tags;
	static type_config<std::vector<std::string>> c_audit_labels_include;
	static type_config<std::vector<std::string>> c_audit_labels_exclude;

	/** File writes to these paths are never recorded. */
	static const std::vector<std::string> BLACKLISTED_FILES;

	/** Both may be null; neither is owned. Reads the label settings once. */
	secure_audit(const aws_metadata_refresher *aws, secure_audit_handler *handler);
	~secure_audit();
	secure_audit(const secure_audit &) = delete;
	secure_audit &operator=(const secure_audit &) = delete;

	/**
	 * Registers the connection and file-write callbacks the settings ask
	 * for, once for the audit's life; the callbacks do nothing once the audit
	 * is gone.
	 */
	void init(trovi_connection_manager *connections, file_open_hooks *fd_listener,
	          trovi_configuration *configuration);
	void set_infrastructure_state(std::shared_ptr<infrastructure_state> &state);
	void set_internal_metrics(secure_audit_internal_metrics *metrics);

	void emit_connection_async(const morv_ipv4_tuple &tuple, trovi_connection &connection,
	                           trovi_connection::state_transition transition);
	void append_connection(connection_type side, trovi_connection::state_transition transition,
	                       const morv_ipv4_tuple &tuple, trovi_connection &connection);
	void emit_file_access_async(thread_analyzer_info *thread, uint64_t ts,
	                            const std::string &path, uint32_t open_flags);

	void emit_commands_audit(
	    std::unordered_map<std::string, std::vector<trovi_executed_command>> *commands);
	void emit_commands_audit_item(std::vector<trovi_executed_command> *commands,
	                              const std::string &container_id);

	/** Never throws: JSON faults of the event become non-matches or enrichment errors. */
	void filter_and_append_k8s_audit(const nlohmann::json &event,
	                                 std::vector<std::string> &active_filters,
	                                 k8s_filters &filters) override;
	bool filter_k8s_audit(const nlohmann::json &event, std::vector<std::string> &active_filters,
	                      k8s_filters &filters);

	/** Ends an analyzer interval; a due flush hands the report over and reports the counters.
	 */
	void flush(uint64_t ts);
	/** The report to hand over, or null when the feature is off or nothing was recorded. */
	const secure::Audit *get_events(uint64_t ts);
	void reset_counters();
	void clear();

	void set_audit_labels(const std::string &container_id, label_map *labels);
	void set_audit_label(label_map *labels, const std::string &key, const std::string &value);
	void configure_audit_labels_set();

	/** The report being filled. */
	const secure::Audit &get_batch() const { return *m_batch; }

private:
	bool enabled() const;
	/** Whether one entry of a filter holds in the event; a bad pointer never does. */
	bool k8s_entry_matches(const nlohmann::json &event, const std::string &pointer,
	                       const std::string &value);
	/** False when the pod or its container cannot be found. */
	bool enrich_k8s_audit(const nlohmann::json &event, secure::K8sAudit *audit);

	trovi_configuration *m_configuration = nullptr;
	std::unordered_set<std::string> m_label_keys;
	std::vector<wildcard_filter<std::string>> m_file_exclusions;
	secure_audit_handler *m_handler;
	std::shared_ptr<infrastructure_state> m_infra_state;
	secure_audit_internal_metrics *m_internal_metrics = nullptr;
	std::unique_ptr<secure::Audit> m_batch;
	trovi_connection_manager *m_connection_manager = nullptr;
	file_open_hooks *m_fd_listener = nullptr;
	flush_gate m_gate;
	std::shared_ptr<secure_audit_filter> m_filter;
	bool m_sent = false;
	bool m_due = false;

	int m_executed_commands = 0;
	int m_connections = 0;
	int m_k8s = 0;
	int m_file_accesses = 0;
	int m_executed_commands_drop = 0;
	int m_connections_drop = 0;
	int m_k8s_drop = 0;
	int m_file_accesses_drop = 0;
	int m_connections_no_interactive_drop = 0;
	int m_file_accesses_no_interactive_drop = 0;
	int m_k8s_enrich_errors = 0;

	const aws_metadata_refresher *m_aws;

	/** Held weakly by the registered callbacks: expired once the audit is gone. */
	std::shared_ptr<secure_audit *> m_alive;
	bool m_connection_callback_registered = false;
	bool m_file_callback_registered = false;
	/** Filter pointers that did not parse, logged once each. */
	std::unordered_set<std::string> m_bad_pointers;
};

/** True when a's time is before b's. */
bool executed_command_cmp_secure(const trovi_executed_command &a, const trovi_executed_command &b);
/** The report's category of a command category; an unknown one logs and gives none. */
int command_category_to_secure_audit_enum(tavrixproto::command_category &category);
/** Failed when error is not 0, else established. */
int connection_status(int error);
