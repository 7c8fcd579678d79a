#include "trovi_analyzer.h"

#include "connections/trovi_connection_manager.h"
#include "transactions/trovi_transaction_table.h"

trovi_analyzer::trovi_analyzer(trovi *inspector, const trovi_configuration &configuration)
    : m_trans_table(new trovi_transaction_table(this)), m_configuration(configuration),
      m_connection_manager(
          new trovi_connection_manager(inspector, false, configuration.get_percentiles(), false))
{
}

trovi_analyzer::~trovi_analyzer() = default;

trovi_connection *trovi_analyzer::get_connection(const morv_ipv4_tuple &tuple, uint64_t)
{
	auto it = m_connection_manager->m_connections.find(tuple);
	return it == m_connection_manager->m_connections.end() ? nullptr : &it->second;
}
