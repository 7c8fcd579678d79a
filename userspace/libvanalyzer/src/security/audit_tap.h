// The audit tap: an audit trail of what the host's processes do, sent as
// one batch per analyzer flush: processes seen for the first time (command
// line, user, container, ancestors, labels, environment digest), processes
// that ended, the state changes of the interval's connections, environments
// not sent recently, file opens and, on its own longer schedule, the
// aggregated connection audit. Capture thread only; takes no lock.
#pragma once

#include "config/type_config.h"
#include "records/analyzer_thread.h"
#include "records/process_exit_listener.h"
#include "security/audit_tap_connection_aggregator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class infrastructure_state_iface;
class trovi;
class trovi_connection_manager;
class userdb;
struct env_hash_config;

namespace tap
{
class AuditLog;
class NewProcess;
} // namespace tap

class audit_tap : public process_exit_listener
{
public:
	static type_config_ptr<uint32_t> c_max_command_arg_length;
	static type_config_ptr<std::string> c_metricsfile;
	static type_config<bool> c_enable_labels;
	static type_config<int> c_max_agent_tags;
	static type_config<std::vector<std::string>> c_included_labels;
	static type_config<std::vector<std::string>> c_excluded_labels;
	static type_config<int> c_max_files_tracked;
	static type_config<int> c_max_parents_hierarchy;

	/** config is the analyzer's and outlives the tap. */
	audit_tap(env_hash_config *config, const std::string &machine_id,
	          bool emit_local_connections);
	~audit_tap() override;
	audit_tap(const audit_tap &) = delete;
	audit_tap &operator=(const audit_tap &) = delete;

	/** Reports a process once in its life, with its ancestors. */
	void emit_process(thread_analyzer_info *tinfo, userdb *users,
	                  infrastructure_state_iface *infra);
	void populate_process(tap::NewProcess *out, userdb *users, trovi_threadinfo *tinfo);
	void emit_labels(tap::NewProcess *out, infrastructure_state_iface *infra);
	/** False when the per-flush limit deferred the environment. */
	bool emit_environment(tap::NewProcess *out, thread_analyzer_info *tinfo);
	/** Sends what the limit deferred, up to the limit; once per flush. */
	void emit_pending_envs(trovi *inspector);
	/** Connection events of the interval and the aggregated connection audit. */
	void emit_connections(trovi_connection_manager *connections, userdb *users,
	                      infrastructure_state_iface *infra);
	void register_file_access(bool write, thread_analyzer_info *tinfo, uint64_t ts,
	                          const std::string &path, unsigned int flags);
	/** Forgets a process that ended; processes never reported are ignored. */
	void on_exit(uint64_t pid) override;
	/** The batch, still owned by the tap; null when it holds nothing to send. */
	const tap::AuditLog *get_events();
	/** Empties the batch for the next flush; expired environment digests go. */
	void clear();
	static uint32_t max_command_argument_length();
	/** How many environment digests the tap remembers as sent. */
	size_t tracked_environments() const { return m_env_hashes.size(); }
	void configure_labels_set();

	std::unordered_set<uint64_t> m_reported_pids;

private:
	/** The environment steps shared by emit_environment and the pending pass. */
	bool send_environment(tap::NewProcess *out, thread_analyzer_info *tinfo);
	void write_json() const;

	std::string m_machine_id;
	std::string m_hostname;
	bool m_emit_local_connections;
	std::unique_ptr<tap::AuditLog> m_event_batch;
	std::unordered_set<uint64_t> m_unsent_envs;
	std::unordered_map<env_hash, uint64_t> m_env_hashes;
	env_hash_config *m_config;
	uint32_t m_num_envs_sent = 0;
	audit_tap_connection_aggregator m_connection_aggregator;
	std::unordered_set<std::string> m_labels;
	uint32_t m_num_files = 0;
	uint32_t m_files_skipped = 0;
};
