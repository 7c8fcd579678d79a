// The analyzer as its per-thread and per-socket records reach it: its
// settings, its transaction table and its IPv4 connection table.
#pragma once

#include "trovi_configuration.h"

#include <memory>

class trovi;
class trovi_connection;
class trovi_connection_manager;
class trovi_transaction_table;
struct morv_ipv4_tuple;

class trovi_analyzer
{
public:
	/** inspector may be null for an analyzer without a capture. */
	explicit trovi_analyzer(trovi *inspector, const trovi_configuration &configuration = {});
	~trovi_analyzer();
	trovi_analyzer(const trovi_analyzer &) = delete;
	trovi_analyzer &operator=(const trovi_analyzer &) = delete;

	const trovi_configuration *get_configuration_read_only() const { return &m_configuration; }

	/** The connection record of the tuple, or null. */
	trovi_connection *get_connection(const morv_ipv4_tuple &tuple, uint64_t ts);

	trovi_connection_manager *get_connection_manager() { return m_connection_manager.get(); }

	std::unique_ptr<trovi_transaction_table> m_trans_table;

private:
	trovi_configuration m_configuration;
	std::unique_ptr<trovi_connection_manager> m_connection_manager;
};
