// Transaction delays of a program, a container or the host: the merged
// server and client intervals per CPU and their totals.
#pragma once

#include "records/trovi_trlist_entry.h"

#include <cstdint>
#include <vector>

struct trovi_percpu_delays
{
	std::vector<trovi_trlist_entry> m_server_intervals;
	std::vector<trovi_trlist_entry> m_client_intervals;
	uint64_t m_server_union_ns = 0;
	uint64_t m_client_union_ns = 0;
};

struct trovi_delays_info
{
	std::vector<trovi_percpu_delays> m_percpu;
	double m_processing_ratio = 1.0;
	uint64_t m_server_total_ns = 0;
	uint64_t m_client_total_ns = 0;
	int64_t m_local_processing_ns = -1;
};
