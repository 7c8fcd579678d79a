// Recognises completed request/response pairs at the direction changes of
// a socket's partial transaction and counts them on the thread, the
// connection and the process's protocol statistics.
#pragma once

#include "fd/trovi_fdinfo_fwd.h"

#include <cstdint>

class record_context;
class trovi_connection;
class trovi_partial_transaction;
class thread_analyzer_info;

class trovi_transaction_table
{
public:
	explicit trovi_transaction_table(record_context *analyzer) : m_analyzer(analyzer) {}

	/** Called by the transaction at every direction change. */
	void emit(thread_analyzer_info *thread, trovi_fdinfo_t *fdinfo,
	          trovi_connection *connection, trovi_partial_transaction *pt);

	/** At least 2 incoming transactions with a mean below 3 s. */
	static bool is_transaction_server(const thread_analyzer_info *thread);

	uint32_t m_n_client_transactions = 0;
	uint32_t m_n_server_transactions = 0;

private:
	record_context *m_analyzer;
};
