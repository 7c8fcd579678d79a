// The analyzer as its per-thread and per-socket records reach it: its
// settings, its transaction table and its IPv4 connection table.
#pragma once

#include "config.h"
#include "env_hash_config.h"

#include <cstdint>
#include <string>

#include <memory>

namespace custom_container
{
class resolver;
}
class audit_tap;
class thread_analyzer_info;
class trovi;
class trovi_connection;
class trovi_connection_manager;
class trovi_container_manager;
class trovi_threadinfo;
class trovi_transaction_table;
struct morv_ipv4_tuple;

class trovi_analyzer
{
public:
	/** inspector may be null for an analyzer without a capture. */
	explicit trovi_analyzer(trovi *inspector, const trovi_configuration &configuration = {},
	                        uint32_t num_cpus = 1);
	~trovi_analyzer();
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

private:
	trovi_configuration m_configuration;
	uint32_t m_num_cpus;
	std::shared_ptr<audit_tap> m_tap;
	env_hash_config m_env_hash_config;
	std::unique_ptr<trovi_connection_manager> m_connection_manager;
	std::unique_ptr<custom_container::resolver> m_custom_container;
};
