/*
 * Turns lists of timed transactions into per-CPU interval unions and, from their sums, the time
 * spent on local processing. Client entries are first pruned against the server entries, which
 * also leaves both sides in start order, and the merge then relies on that order. The per-CPU
 * steps add to totals in the caller's record, and the local time is the server total less the
 * client total. A program's run also copies its kept entries into the host and container lists, so
 * those must be fed by the programs before their own delays are computed.
 */
#include "analyzer/delays.h"

#include "counters/trovi_transaction_counters.h"
#include "records/analyzer_thread.h"
#include "records/trovi_procinfo.h"

#include <algorithm>

namespace
{

bool is_excluded(const trovi_trlist_entry &entry)
{
	return (entry.m_flags & trovi_delays::FL_EXCLUDED) != 0;
}

bool has_incoming(const trovi_transaction_counters *counters)
{
	return counters->get_counter()->m_count_in != 0;
}

void give_lists(trovi_percpu_trlists *lists, uint32_t num_cpus)
{
	// Sizes just an empty outer list, so entries already fed in by earlier programs stay. A null
	// list, which is how a caller leaves out the container side, is passed over.
	if(lists != nullptr && lists->empty())
	{
		lists->resize(num_cpus);
	}
}

void prepare(trovi_delays_info *out, uint32_t num_cpus)
{
	// The per-CPU records are reused between calls and their intervals are cleared later, CPU by
	// CPU. The totals must restart at 0 because the per-CPU steps add to them.
	if(out->m_percpu.empty())
	{
		out->m_percpu.resize(num_cpus);
	}
	out->m_server_total_ns = 0;
	out->m_client_total_ns = 0;
}

// Kept entries of src go to dst; those of the host only when their peer is
// off the host.
void feed(const std::vector<trovi_trlist_entry> &src, std::vector<trovi_trlist_entry> *host,
          std::vector<trovi_trlist_entry> *container)
{
	for(const trovi_trlist_entry &entry : src)
	{
		if(is_excluded(entry))
		{
			continue;
		}
		if((entry.m_flags & trovi_trlist_entry::FL_EXTERNAL) != 0)
		{
			host->push_back(entry);
		}
		if(container != nullptr)
		{
			container->push_back(entry);
		}
	}
}

} // namespace

trovi_delays::trovi_delays(uint32_t num_cpus) : m_num_cpus(num_cpus) {}

uint64_t trovi_delays::merge_transactions(std::vector<trovi_trlist_entry> *src,
                                          std::vector<trovi_trlist_entry> *dst, bool sort)
{
	// Each kept entry is compared just with the last interval of dst, which works only when src is
	// in start order; with sort false the caller has to see to that. For [10,20], [15,30] and
	// [40,50] the total grows by 10, by 10 for the stretch from 20 to 30, and by 10, so 30 is
	// returned and dst gains [10,30] and [40,50].
	if(src->empty())
	{
		return 0;
	}
	if(sort)
	{
		std::sort(src->begin(), src->end(), trovi_trlist_entry_comparer());
	}
	uint64_t total = 0;
	bool first = true;
	for(const trovi_trlist_entry &entry : *src)
	{
		if(is_excluded(entry))
		{
			continue;
		}
		// dst may be empty, where back() would be undefined, or hold intervals from an earlier
		// merge, so the first kept entry is appended without a look at what is there.
		if(first)
		{
			dst->push_back(entry);
			total += entry.m_etime - entry.m_stime;
			first = false;
			continue;
		}
		trovi_trlist_entry &last = dst->back();
		// Intervals that touch are joined: an entry starting at 20 extends one that ends at 20. An
		// entry lying wholly inside the last interval meets neither condition and adds nothing.
		if(last.m_etime < entry.m_stime)
		{
			dst->push_back(entry);
			total += entry.m_etime - entry.m_stime;
		}
		else if(entry.m_etime > last.m_etime)
		{
			total += entry.m_etime - last.m_etime;
			// This changes the copy in dst. The entry in src keeps its own end time, so feed()
			// later passes on the unmerged transactions.
			last.m_etime = entry.m_etime;
		}
	}
	return total;
}

void trovi_delays::prune_client_transactions(trovi_percpu_trlists *client_lists,
                                             trovi_percpu_trlists *server_lists)
{
	// Both sides are sorted in place below, and the delay methods depend on that when they merge
	// with sort false. server_lists needs at least as many lists as client_lists, or at() throws.
	const size_t n = client_lists->size();
	std::vector<size_t> cursors(n, 0);
	for(size_t k = 0; k < n; ++k)
	{
		std::vector<trovi_trlist_entry> &servers = server_lists->at(k);
		std::sort(servers.begin(), servers.end(), trovi_trlist_entry_comparer());
	}
	for(std::vector<trovi_trlist_entry> &clients : *client_lists)
	{
		std::sort(clients.begin(), clients.end(), trovi_trlist_entry_comparer());
		for(trovi_trlist_entry &client : clients)
		{
			bool nested = false;
			for(size_t k = 0; k < n && !nested; ++k)
			{
				const std::vector<trovi_trlist_entry> &servers = (*server_lists)[k];
				size_t &cursor = cursors[k];
				// Cursors only move forward: a server entry passed over
				// for one client entry is not looked at again.
				while(cursor < servers.size() &&
				      servers[cursor].m_stime < client.m_stime)
				{
					// The bounds are strict on both sides: server [10,50] encloses client [20,40]
					// but not client [10,40].
					if(servers[cursor].m_etime > client.m_etime)
					{
						nested = true;
						break;
					}
					++cursor;
				}
			}
			if(!nested)
			{
				// The entry stays in its list and just carries the flag, which
				// merge_transactions() and feed() test.
				client.m_flags |= FL_EXCLUDED;
			}
		}
	}
}

void trovi_delays::compute_host_container_delays(const trovi_transaction_counters *counters,
                                                 trovi_percpu_trlists *client_lists,
                                                 trovi_percpu_trlists *server_lists,
                                                 trovi_delays_info *out)
{
	// -1 stands for no result. It is set first so that the early return leaves it in place; the
	// totals and per-CPU records then keep whatever out held before.
	out->m_local_processing_ns = -1;
	give_lists(client_lists, m_num_cpus);
	give_lists(server_lists, m_num_cpus);
	if(!has_incoming(counters))
	{
		return;
	}
	prepare(out, m_num_cpus);
	// Must come before the loop, whose merges do not sort and skip the entries flagged here.
	prune_client_transactions(client_lists, server_lists);
	for(uint32_t cpu = 0; cpu < m_num_cpus; ++cpu)
	{
		compute_host_container_percpu_delays(client_lists, server_lists,
		                                     static_cast<int>(cpu), out);
	}
	// The totals are unsigned, so the difference is used just when the client total is not the
	// larger one: 100 server and 30 client give 70, while 80 and 100 give -1.
	const int64_t local = static_cast<int64_t>(out->m_server_total_ns - out->m_client_total_ns);
	out->m_local_processing_ns = out->m_client_total_ns > out->m_server_total_ns ? -1 : local;
}

void trovi_delays::compute_host_container_percpu_delays(trovi_percpu_trlists *client_lists,
                                                        trovi_percpu_trlists *server_lists, int cpu,
                                                        trovi_delays_info *out)
{
	trovi_percpu_delays &record = out->m_percpu.at(cpu);
	// The merge appends, so intervals left from an earlier call would stay in the record.
	record.m_server_intervals.clear();
	record.m_client_intervals.clear();
	record.m_server_union_ns =
	    merge_transactions(&server_lists->at(cpu), &record.m_server_intervals, false);
	record.m_client_union_ns =
	    merge_transactions(&client_lists->at(cpu), &record.m_client_intervals, false);
	out->m_server_total_ns += record.m_server_union_ns;
	out->m_client_total_ns += record.m_client_union_ns;
}

void trovi_delays::compute_program_delays(trovi_percpu_trlists *host_client_lists,
                                          trovi_percpu_trlists *host_server_lists,
                                          trovi_percpu_trlists *container_client_lists,
                                          trovi_percpu_trlists *container_server_lists,
                                          thread_analyzer_info *main_thread, trovi_delays_info *out)
{
	out->m_local_processing_ns = -1;
	give_lists(host_client_lists, m_num_cpus);
	give_lists(host_server_lists, m_num_cpus);
	give_lists(container_client_lists, m_num_cpus);
	give_lists(container_server_lists, m_num_cpus);
	trovi_procinfo *aggregate = main_thread->m_procinfo.get();
	if(aggregate == nullptr || !has_incoming(&aggregate->m_transaction_counters))
	{
		return;
	}
	prepare(out, m_num_cpus);
	// Works on the program's own lists, so a client entry flagged here counts neither in the
	// program's delays nor in the host and container lists fed afterwards.
	prune_client_transactions(&aggregate->m_client_transactions,
	                          &aggregate->m_server_transactions);
	for(uint32_t cpu = 0; cpu < m_num_cpus; ++cpu)
	{
		compute_program_percpu_delays(host_client_lists, host_server_lists,
		                              container_client_lists, container_server_lists,
		                              main_thread, static_cast<int>(cpu), out);
	}
	int64_t local = static_cast<int64_t>(out->m_server_total_ns - out->m_client_total_ns);
	if(out->m_client_total_ns > out->m_server_total_ns)
	{
		// Unlike the host and container case, a client total above the server total gives 0 here,
		// not -1.
		local = 0;
	}
	out->m_local_processing_ns = local;
	// The ratio is the local share of the server time: 100 server and 30 client give 70 and 0.7.
	// Without server time it is set to 1 instead of dividing by 0, and the local time goes back to
	// -1 when there was no client time either.
	if(out->m_server_total_ns != 0)
	{
		out->m_processing_ratio =
		    static_cast<double>(local) / static_cast<double>(out->m_server_total_ns);
	}
	else
	{
		out->m_processing_ratio = 1.0;
		if(out->m_client_total_ns == 0)
		{
			out->m_local_processing_ns = -1;
		}
	}
}

void trovi_delays::compute_program_percpu_delays(trovi_percpu_trlists *host_client_lists,
                                                 trovi_percpu_trlists *host_server_lists,
                                                 trovi_percpu_trlists *container_client_lists,
                                                 trovi_percpu_trlists *container_server_lists,
                                                 thread_analyzer_info *main_thread, int cpu,
                                                 trovi_delays_info *out)
{
	trovi_procinfo *aggregate = main_thread->m_procinfo.get();
	std::vector<trovi_trlist_entry> &servers = aggregate->m_server_transactions.at(cpu);
	std::vector<trovi_trlist_entry> &clients = aggregate->m_client_transactions.at(cpu);
	trovi_percpu_delays &record = out->m_percpu.at(cpu);
	record.m_server_intervals.clear();
	record.m_client_intervals.clear();
	record.m_server_union_ns = merge_transactions(&servers, &record.m_server_intervals, false);
	record.m_client_union_ns = merge_transactions(&clients, &record.m_client_intervals, false);
	out->m_server_total_ns += record.m_server_union_ns;
	out->m_client_total_ns += record.m_client_union_ns;

	// The lists receive copies, so a later pruning of the host or container lists does not flag
	// the program's own entries. The host lists must not be null here; the container lists may be.
	feed(servers, &host_server_lists->at(cpu),
	     container_server_lists != nullptr ? &container_server_lists->at(cpu) : nullptr);
	feed(clients, &host_client_lists->at(cpu),
	     container_client_lists != nullptr ? &container_client_lists->at(cpu) : nullptr);
}
