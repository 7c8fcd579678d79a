// The analyzer's aggregate of one container over the current interval: its
// resources, times, transactions, connections by server port and file
// statistics, with the reference points of its next cgroup and network
// readings, its reporting age and the cached verdict of the container filter.
#pragma once

#include "connections/trovi_connection_aggregator.h"
#include "counters/trovi_counters.h"
#include "counters/trovi_error_counters.h"
#include "counters/trovi_transaction_counters.h"
#include "records/analyzer_file_stat_map.h"
#include "records/host_metrics.h"
#include "records/trovi_delays_info.h"
#include "records/trovi_trlist_entry.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class infrastructure_state;
class trovi_configuration;
class trovi_container_info;

class analyzer_container_state
{
public:
	enum filter_state
	{
		FILTER_UNKNOWN = 0,
		FILTER_EXCLUDE = 1,
		FILTER_INCLUDE = 2,
	};

	/** A cached filter verdict is kept this long, in ns. */
	static constexpr uint64_t FILTER_CACHE_NS = 10000000000ULL;

	analyzer_container_state();

	/**
	 * Whether the container filter reports the container; generic tells
	 * whether a catch-all rule (or no filter) decided. Recomputed at most
	 * every 10 seconds of ts.
	 */
	bool should_report_container(const trovi_configuration *config,
	                             const trovi_container_info &container,
	                             const infrastructure_state *infra, uint64_t ts, bool &generic);

	/** Resets the per-interval figures; the filter cache, the reading references and the age
	 * stay. */
	void clear();

	/** Gives the configured percentiles to every figure set of the container. */
	void set_percentiles(const std::set<double> &percentiles);
	/** Switches raw percentile-data serialisation of every figure set of the container. */
	void set_serialize_pctl_data(bool serialize);

	trovi_host_metrics m_metrics;
	trovi_counters m_req_metrics;
	trovi_transaction_counters m_transaction_counters;
	trovi_delays_info m_transaction_delays;
	trovi_percpu_trlists m_server_tr_lists;
	trovi_percpu_trlists m_client_tr_lists;
	std::unique_ptr<std::unordered_map<uint16_t, trovi_connection_aggregator>>
	    m_connections_by_serverport;
	analyzer_top_file_stat_map m_files_stat;
	analyzer_top_device_stat_map m_devs_stat;
	uint64_t m_last_bytes_in = 0;
	uint64_t m_last_bytes_out = 0;
	int64_t m_last_cpuacct_cpu = 0;
	std::string m_cpuacct_cgroup;
	/** Flushes in which the container was emitted. */
	uint64_t m_age = 0;
	filter_state m_filter_state = FILTER_UNKNOWN;
	uint64_t m_last_filter_check_ns = 0;
	bool m_matched_generically = false;
};
