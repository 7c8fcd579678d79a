/*
 * Ties one agent's analysis state together: it builds the transaction table, connection manager
 * and baseliner, and hands itself to the records and helpers that call back into it. After
 * enable_secure_profiling, fingerprints and send counters from the baseliner come in through the
 * two overrides; fingerprints go on to the registered handler, counters are kept for the getters.
 * The other methods are lookups that report a miss as null or false.
 */
#include "trovi_analyzer.h"

#include "analyzer_thread.h"
#include "audit_tap.h"
#include "config/type_config.h"
#include "connections/trovi_connection_manager.h"
#include "custom_container.h"
#include "security/baseliner.h"
#include "security/secure_profiling_handler.h"
#include "transactions/trovi_transaction_table.h"

// The agent's tags, comma-separated "key:value" pairs; readers look the
// unit up by its key.
static type_config<std::string> c_tags("", "Set of key-value tags assigned to this agent", "tags",
                                       "", "");

trovi_analyzer::trovi_analyzer(trovi *inspector, const trovi_configuration &configuration,
                               uint32_t num_cpus)
    : m_trans_table(new trovi_transaction_table(this)), m_configuration(configuration),
      m_num_cpus(num_cpus), m_connection_manager(new trovi_connection_manager(
                                inspector, false, configuration.get_percentiles(), false)),
      m_baseliner(new trovi_baseliner(*this, inspector))
{
}

// Defined here because the header only forward-declares types its unique_ptr members delete, and
// deletion needs them complete.
trovi_analyzer::~trovi_analyzer() = default;

// The timestamp is ignored and a miss inserts nothing. The pointer refers into the manager's
// table, so it must not outlive the entry.
trovi_connection *trovi_analyzer::get_connection(const morv_ipv4_tuple &tuple, uint64_t)
{
	auto it = m_connection_manager->m_connections.find(tuple);
	return it == m_connection_manager->m_connections.end() ? nullptr : &it->second;
}

thread_analyzer_info *trovi_analyzer::build_threadinfo(trovi *inspector)
{
	// The caller owns the record; the tap passed is the one set at this moment, null if none was.
	auto *thread = new thread_analyzer_info(inspector, this, m_tap, m_num_cpus);
	thread->init();
	return thread;
}

void trovi_analyzer::set_custom_container_resolver(
    std::unique_ptr<custom_container::resolver> resolver)
{
	m_custom_container = std::move(resolver);
}

bool trovi_analyzer::resolve_custom_container(trovi_container_manager *manager,
                                              trovi_threadinfo *thread,
                                              bool query_os_for_missing_info)
{
	return m_custom_container != nullptr &&
	       m_custom_container->resolve(manager, thread, query_os_for_missing_info);
}

void trovi_analyzer::enable_secure_profiling()
{
	m_baseliner->set_data_handler(this);
	m_baseliner->set_internal_metrics(this);
}

void trovi_analyzer::secure_profiling_data_ready(uint64_t ts,
                                                 const secure::profiling::fingerprint *fp)
{
	if(m_secure_profiling_handler != nullptr)
	{
		m_secure_profiling_handler->secure_profiling_data_ready(ts, fp);
	}
}

void trovi_analyzer::set_secure_profiling_internal_metrics(int sent, uint64_t flush_ms)
{
	// Each report overwrites the last: 3 and then 2 leaves 2, not 5.
	m_secure_profiling_sent = sent;
	m_secure_profiling_flush_ms = flush_ms;
}

bool trovi_analyzer::find_java_process_name(int pid, std::string &name) const
{
	auto it = m_java_names.find(pid);
	// On a miss, name keeps the caller's value.
	if(it == m_java_names.end())
	{
		return false;
	}
	name = it->second;
	return true;
}
