// The host's records of one interval that the flush reads and clears: the
// request counters and transaction counters the programs add up, the time
// of their server transactions, the external network I/O, the per-CPU
// client and server transaction lists and the delays taken from them. Owned
// by the analyzer core, which makes it with itself and clears it at each
// interval; the program aggregation adds the programs' figures to it (and
// sets its percentiles), the core's delay calculator fills the delays, the
// host sample writer and the connection emission read it. Capture thread
// only.
#pragma once

#include "counters/trovi_counter_time_bytes.h"
#include "counters/trovi_counters.h"
#include "counters/trovi_transaction_counters.h"
#include "records/trovi_delays_info.h"
#include "records/trovi_trlist_entry.h"

#include <cstdint>

struct host_interval_records
{
	trovi_counters m_host_req_metrics;
	trovi_transaction_counters m_host_transaction_counters;
	uint64_t m_host_server_transactions_time_ns = 0;
	trovi_counter_time_bytes m_io_net;
	trovi_percpu_trlists m_client_tr_lists;
	trovi_percpu_trlists m_server_tr_lists;
	trovi_delays_info m_host_transaction_delays;
};
