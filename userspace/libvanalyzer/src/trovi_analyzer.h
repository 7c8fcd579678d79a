// The analyzer as its per-thread and per-socket records reach it: its
// settings, its transaction table and its IPv4 connection table.
#pragma once

#include "config.h"
#include "env_hash_config.h"
#include "security/secure_profiling_data_ready_handler.h"
#include "security/secure_profiling_internal_metrics.h"

#include <cstdint>
#include <string>

#include <memory>
#include <unordered_map>

namespace custom_container
{
class resolver;
}
class audit_tap;
class infrastructure_state;
class secure_profiling_handler;
class trovi_baseliner;
class thread_analyzer_info;
class trovi;
class trovi_connection;
class trovi_connection_manager;
class trovi_container_manager;
class trovi_threadinfo;
class trovi_transaction_table;
struct morv_ipv4_tuple;

class trovi_analyzer : public secure_profiling_internal_metrics,
                       public secure_profiling_data_ready_handler
{
public:
	/** inspector may be null for an analyzer without a capture. */
	explicit trovi_analyzer(trovi *inspector, const trovi_configuration &configuration = {},
	                        uint32_t num_cpus = 1);
	~trovi_analyzer() override;
	trovi_analyzer(const trovi_analyzer &) = delete;
	trovi_analyzer &operator=(const trovi_analyzer &) = delete;

	const trovi_configuration *get_configuration_read_only() const { return &m_configuration; }

	/** The connection record of the tuple, or null. */
	trovi_connection *get_connection(const morv_ipv4_tuple &tuple, uint64_t ts);

	trovi_connection_manager *get_connection_manager() { return m_connection_manager.get(); }

	/** The thread-record factory: every record of the inspector is the analyzer's. */
	thread_analyzer_info *build_threadinfo(trovi *inspector);

	/** Environment settings, with the entries left out of environment hashes. */
	env_hash_config *get_env_hash_config() { return &m_env_hash_config; }

	void set_audit_tap(const std::shared_ptr<audit_tap> &tap) { m_tap = tap; }

	/** Takes ownership of the user-defined container resolver (null removes it). */
	void set_custom_container_resolver(std::unique_ptr<custom_container::resolver> resolver);
	/** The container manager's first question: false without a resolver, else its verdict. */
	bool resolve_custom_container(trovi_container_manager *manager, trovi_threadinfo *thread,
	                              bool query_os_for_missing_info);

	std::unique_ptr<trovi_transaction_table> m_trans_table;

	// The baseliner and where its fingerprints go.
	trovi_baseliner *get_baseliner() { return m_baseliner.get(); }
	/** The protocol side's receiver of fingerprints (not owned; null drops them). */
	void set_secure_profiling_handler(secure_profiling_handler *handler)
	{
		m_secure_profiling_handler = handler;
	}
	/** Makes the analyzer the baseliner's fingerprint handler and counter sink. */
	void enable_secure_profiling();
	void secure_profiling_data_ready(uint64_t ts,
	                                 const secure::profiling::fingerprint *fp) override;
	void set_secure_profiling_internal_metrics(int sent, uint64_t flush_ms) override;
	int64_t get_secure_profiling_sent() const { return m_secure_profiling_sent; }
	uint64_t get_secure_profiling_flush_ms() const { return m_secure_profiling_flush_ms; }

	/** The infrastructure state (not owned; may be null). */
	infrastructure_state *mutable_infra_state() { return m_infra_state; }
	void set_infra_state(infrastructure_state *state) { m_infra_state = state; }

	/** The process name the Java metrics helper reported for pid, if any. */
	bool find_java_process_name(int pid, std::string &name) const;
	void set_java_process_name(int pid, const std::string &name) { m_java_names[pid] = name; }

private:
	trovi_configuration m_configuration;
	uint32_t m_num_cpus;
	std::shared_ptr<audit_tap> m_tap;
	env_hash_config m_env_hash_config;
	std::unique_ptr<trovi_connection_manager> m_connection_manager;
	std::unique_ptr<custom_container::resolver> m_custom_container;
	std::unique_ptr<trovi_baseliner> m_baseliner;
	secure_profiling_handler *m_secure_profiling_handler = nullptr;
	int64_t m_secure_profiling_sent = 0;
	uint64_t m_secure_profiling_flush_ms = 0;
	infrastructure_state *m_infra_state = nullptr;
	std::unordered_map<int, std::string> m_java_names;
};
