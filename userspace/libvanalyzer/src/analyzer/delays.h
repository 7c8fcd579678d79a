// Transaction delays of a program, a container or the host: the time
// covered by incoming transactions, by the outgoing calls made while
// serving them and the local processing time between, all as per-CPU
// unions of intervals so that concurrent transactions count once.
#pragma once

#include "records/trovi_delays_info.h"
#include "records/trovi_trlist_entry.h"

#include <cstdint>
#include <vector>

class thread_analyzer_info;
class trovi_transaction_counters;

/** Orders transactions by start time, ascending. */
struct trovi_trlist_entry_comparer
{
	bool operator()(const trovi_trlist_entry &a, const trovi_trlist_entry &b) const
	{
		return a.m_stime < b.m_stime;
	}
};

class trovi_delays
{
public:
	/** Bit 0 of an entry's flags: the pruning left the entry out. */
	static constexpr uint32_t FL_EXCLUDED = 1;

	explicit trovi_delays(uint32_t num_cpus);

	/**
	 * Appends the union of src's kept entries to dst (sorting src first when
	 * asked) and returns its length. The first kept entry is appended as is.
	 */
	static uint64_t merge_transactions(std::vector<trovi_trlist_entry> *src,
	                                   std::vector<trovi_trlist_entry> *dst, bool sort);

	/** Marks excluded the client entries nested in no server entry of any CPU. */
	static void prune_client_transactions(trovi_percpu_trlists *client_lists,
	                                      trovi_percpu_trlists *server_lists);

	/** The delays of the host or of one container. */
	void compute_host_container_delays(const trovi_transaction_counters *counters,
	                                   trovi_percpu_trlists *client_lists,
	                                   trovi_percpu_trlists *server_lists,
	                                   trovi_delays_info *out);
	void compute_host_container_percpu_delays(trovi_percpu_trlists *client_lists,
	                                          trovi_percpu_trlists *server_lists, int cpu,
	                                          trovi_delays_info *out);

	/**
	 * The delays of one program, from its main thread's aggregate; feeds its
	 * kept transactions into the host lists (those with a peer off the host)
	 * and into the container lists when given.
	 */
	void compute_program_delays(trovi_percpu_trlists *host_client_lists,
	                            trovi_percpu_trlists *host_server_lists,
	                            trovi_percpu_trlists *container_client_lists,
	                            trovi_percpu_trlists *container_server_lists,
	                            thread_analyzer_info *main_thread, trovi_delays_info *out);
	void compute_program_percpu_delays(trovi_percpu_trlists *host_client_lists,
	                                   trovi_percpu_trlists *host_server_lists,
	                                   trovi_percpu_trlists *container_client_lists,
	                                   trovi_percpu_trlists *container_server_lists,
	                                   thread_analyzer_info *main_thread, int cpu,
	                                   trovi_delays_info *out);

private:
	uint32_t m_num_cpus;
};
