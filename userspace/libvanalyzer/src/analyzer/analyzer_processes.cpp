/*
 * Chooses which programs of a sample are reported, hands them to the process emitter and resets
 * their metrics. The choice lives in m_excluded on each program's m_procinfo: the filters here
 * only clear it, so a program is left out only if the flag was set beforehand. Several rankings
 * run over the same candidates and a place in one of them is enough, which makes the result a
 * union. Two further methods look up the main thread for a tid and pick the process that stands
 * for a container, along with its memory cgroup.
 */
#include "analyzer/trovi_analyzer.h"
#include "logger/trovi_logger.h"

#include "analyzer_thread.h"
#include "config/type_config.h"
#include "event_source/trovi_event_source.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "process_emitter/process_emitter.h"
#include "tavrix.pb.h"
#include "threads/trovi_thread_manager.h"
#include "tracing/tracer_emitter.h"
#include "trovi_procinfo.h"

#include <algorithm>
#include <vector>

// Intentionally empty body; emit_processes_deprecated below does the emitting.
void trovi_analyzer::emit_processes(trovi_evt *, uint64_t, bool, analyzer_emitter::flush_flags,
                                    const tracer_emitter &, uint64_t)
{
}

thread_analyzer_info *trovi_analyzer::get_main_thread_info(int64_t &tid) const
{
	// Without an inspector or thread manager nothing can be said about the process, so tid is kept
	// for a later call.
	if(tid == -1 || m_inspector == nullptr || !m_inspector->m_thread_manager)
	{
		return nullptr;
	}
	const std::shared_ptr<trovi_threadinfo> &thread =
	    m_inspector->m_thread_manager->find_thread(tid, true);
	if(!thread)
	{
		// The process is gone: forget it.
		tid = -1;
		return nullptr;
	}
	// Null if there is no main thread or it is not an analyzer thread; tid keeps its value in that
	// case.
	return dynamic_cast<thread_analyzer_info *>(thread->get_main_thread());
}

void trovi_analyzer::get_chosen_thread_by_container(
    const progtable_by_container_t &progtable_by_container, const std::string &container_id,
    thread_analyzer_info *&chosen, std::string &memory_cgroup)
{
	// The container must be in the table, as at() throws for an unknown id.
	const auto &threads = progtable_by_container.at(container_id);
	// A memory cgroup of the container's own: not the root, and naming the container.
	const auto own_memory_cgroup = [&container_id](const thread_analyzer_info *thread)
	{
		// For container abc, "/docker/abc" is returned as it is, while "/" and "/system.slice"
		// give an empty string.
		const std::string cgroup = thread->get_cgroup("memory");
		return cgroup != "/" && cgroup.find(container_id) != std::string::npos
		           ? cgroup
		           : std::string();
	};
	for(thread_analyzer_info *thread : threads)
	{
		// The container's init wins even when its cgroup is not assigned yet. The caller then gets
		// a chosen thread with an empty memory_cgroup and has to allow for that.
		if(thread->m_vtid == 1)
		{
			chosen = thread;
			memory_cgroup = own_memory_cgroup(thread);
			if(memory_cgroup.empty())
			{
				g_logger.format(
				    trovi_logger::SEV_WARNING,
				    "container init for %s, process %s has no cgroup assigned yet "
				    "(vtid=%ld)",
				    container_id.c_str(), thread->m_comm.c_str(),
				    static_cast<long>(thread->m_vtid));
			}
			return;
		}
	}
	// Without an init, the first process that already sits in the container's own cgroup is taken.
	for(thread_analyzer_info *thread : threads)
	{
		memory_cgroup = own_memory_cgroup(thread);
		if(!memory_cgroup.empty())
		{
			chosen = thread;
			g_logger.format(
			    trovi_logger::SEV_DEBUG,
			    "Failed to find container init for %s, using process %s with correct "
			    "cgroup %s (vtid=%ld)",
			    container_id.c_str(), thread->m_comm.c_str(), memory_cgroup.c_str(),
			    static_cast<long>(thread->m_vtid));
			return;
		}
	}
	// Last resort is the first process, with memory_cgroup left empty by the loop above. For an
	// empty list chosen becomes null and memory_cgroup keeps what the caller passed in.
	chosen = threads.empty() ? nullptr : threads.front();
	if(chosen != nullptr)
	{
		g_logger.format(
		    trovi_logger::SEV_WARNING,
		    "Failed to find container init for %s, using process which has no cgroup "
		    "assigned yet %s (vtid=%ld)",
		    container_id.c_str(), chosen->m_comm.c_str(),
		    static_cast<long>(chosen->m_vtid));
	}
}

namespace
{
log_sink s_log(__FILE__, "");

// Applies to each ranking and not to the sample as a whole, so more programs than this can be
// reported.
type_config<uint32_t> c_top_processes_in_sample(30, "Top processes to keep in each sample",
                                                "top_processes_in_sample", "", "");
// Also a limit per ranking: with 1, a container can still report one program for CPU, another for
// memory and another for I/O.
type_config<uint32_t> c_top_processes_per_container(1,
                                                    "Number of processes per container to report",
                                                    "top_processes_per_container", "", "");

using program_cmp = bool (*)(const thread_analyzer_info *, const thread_analyzer_info *);
using program_pass = bool (*)(const thread_analyzer_info *);

bool own_cpu_used(const thread_analyzer_info *t)
{
	return t->m_cpuload > 0;
}

bool own_memory_used(const thread_analyzer_info *t)
{
	return t->m_vmsize_kb != 0;
}

bool file_bytes_moved(const thread_analyzer_info *t)
{
	return t->m_procinfo->m_proc_metrics.m_io_file.get_tot_bytes() != 0;
}

bool net_bytes_moved(const thread_analyzer_info *t)
{
	return t->m_procinfo->m_proc_metrics.m_io_net.get_tot_bytes() != 0;
}

/**
 * Puts the howmany first programs of the ordering at the head of the
 * candidates and keeps them, down to the first that fails pass.
 */
void keep_top_programs(std::vector<thread_analyzer_info *> &candidates, uint32_t howmany,
                       program_cmp cmp, program_pass pass)
{
	// howmany must not exceed the number of candidates, or the middle iterator would lie past the
	// end. Callers get here only after gather_candidates returned true, which ensures it.
	// Candidates are reordered but not removed, so the next ranking starts from the full list.
	std::partial_sort(candidates.begin(), candidates.begin() + howmany, candidates.end(), cmp);
	// Stops at the first program without any use of the resource, so idle ones do not fill the
	// remaining places. With howmany 3 and CPU loads ordered 50, 20, 0, two programs are kept.
	for(uint32_t j = 0; j < howmany && pass(candidates[j]); j++)
	{
		candidates[j]->m_procinfo->m_excluded = false;
	}
}

/**
 * The candidates of a range; false when every one of them was kept
 * because they were no more than howmany.
 */
template <typename Iterator, typename Filter>
bool gather_candidates(Iterator begin, Iterator end, uint32_t howmany, Filter is_candidate,
                       std::vector<thread_analyzer_info *> &candidates)
{
	for(Iterator it = begin; it != end; ++it)
	{
		if(is_candidate(*it))
		{
			candidates.push_back(*it);
		}
	}
	// With howmany 30, 31 candidates need ranking, while 30 are all kept below, idle ones
	// included.
	if(candidates.size() > howmany)
	{
		return true;
	}
	for(thread_analyzer_info *t : candidates)
	{
		t->m_procinfo->m_excluded = false;
	}
	return false;
}
} // namespace

// Runs up to four rankings: CPU, memory, file I/O and network. With howmany 30 a single call can
// keep as many as 120 programs if the rankings do not overlap. With cs_only set, only programs
// carrying the IPv4 role flag are candidates and the matching _cs orderings are used.
template <typename Iterator>
void trovi_analyzer::filter_top_programs_normaldriver_deprecated(Iterator begin, Iterator end,
                                                                 bool cs_only, uint32_t howmany)
{
	std::vector<thread_analyzer_info *> candidates;
	const auto is_candidate = [cs_only](const thread_analyzer_info *t)
	{ return !cs_only || (t->m_analysis_flags & thread_analyzer_info::AF_IS_IPV4_ROLE) != 0; };
	// False means the candidates were few enough to be kept already, so no ranking is needed.
	if(!gather_candidates(begin, end, howmany, is_candidate, candidates))
	{
		return;
	}
	keep_top_programs(candidates, howmany, cs_only ? threadinfo_cmp_cpu_cs : threadinfo_cmp_cpu,
	                  own_cpu_used);
	keep_top_programs(candidates, howmany,
	                  cs_only ? threadinfo_cmp_memory_cs : threadinfo_cmp_memory,
	                  own_memory_used);
	keep_top_programs(candidates, howmany, cs_only ? threadinfo_cmp_io_cs : threadinfo_cmp_io,
	                  file_bytes_moved);
	// The network ranking is skipped in MORV_MODE_NODRIVER. A missing inspector is treated like
	// any other mode.
	if(m_inspector == nullptr || m_inspector->m_mode != MORV_MODE_NODRIVER)
	{
		keep_top_programs(candidates, howmany,
		                  cs_only ? threadinfo_cmp_net_cs : threadinfo_cmp_net,
		                  net_bytes_moved);
	}
}

// Works like the filter above with three rankings: the event count stands in for file I/O and
// network. Candidates for cs_only are recognised by a nonzero network counter and not by the role
// flag.
template <typename Iterator>
void trovi_analyzer::filter_top_programs_simpledriver_deprecated(Iterator begin, Iterator end,
                                                                 bool cs_only, uint32_t howmany)
{
	std::vector<thread_analyzer_info *> candidates;
	const auto is_candidate = [cs_only](const thread_analyzer_info *t)
	{ return !cs_only || t->m_procinfo->m_proc_metrics.m_net.m_count != 0; };
	if(!gather_candidates(begin, end, howmany, is_candidate, candidates))
	{
		return;
	}
	keep_top_programs(candidates, howmany, cs_only ? threadinfo_cmp_cpu_cs : threadinfo_cmp_cpu,
	                  own_cpu_used);
	keep_top_programs(candidates, howmany,
	                  cs_only ? threadinfo_cmp_memory_cs : threadinfo_cmp_memory,
	                  own_memory_used);
	// The events list keeps only programs that moved network bytes.
	keep_top_programs(candidates, howmany, threadinfo_cmp_evtcnt, net_bytes_moved);
}

// The template bodies are in this file, so other source files can link only against the iterator
// types instantiated here. Use from elsewhere with another iterator type needs its own line.
template void trovi_analyzer::filter_top_programs_normaldriver_deprecated(
    std::vector<thread_analyzer_info *>::iterator, std::vector<thread_analyzer_info *>::iterator,
    bool, uint32_t);
template void trovi_analyzer::filter_top_programs_normaldriver_deprecated(
    progtable_t::const_iterator, progtable_t::const_iterator, bool, uint32_t);
template void trovi_analyzer::filter_top_programs_simpledriver_deprecated(
    std::vector<thread_analyzer_info *>::iterator, std::vector<thread_analyzer_info *>::iterator,
    bool, uint32_t);
template void trovi_analyzer::filter_top_programs_simpledriver_deprecated(
    progtable_t::const_iterator, progtable_t::const_iterator, bool, uint32_t);

void trovi_analyzer::emit_processes_deprecated(
    std::set<uint64_t> &emitted_uids, analyzer_emitter::flush_flags flags,
    const progtable_t &progtable, const progtable_by_container_t &progtable_by_container,
    const std::vector<std::string> &emitted_containers, const tracer_emitter &parent_span,
    environment_emitter &, process_emitter &proc_emitter)
{
	if(flags != analyzer_emitter::FLUSH_FORCED_NO_EMIT &&
	   s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "progtable size: %lu",
		          static_cast<unsigned long>(progtable.size()));
	}
	const uint32_t top_in_sample = c_top_processes_in_sample.get_value();
	// Captures are reported in full whatever their size. In live use the filters start with the
	// first program over the limit: 30 programs pass unfiltered at the default, 31 do not.
	const bool filtered = (m_inspector == nullptr || !m_inspector->is_capture()) &&
	                      progtable.size() > top_in_sample;
	if(filtered)
	{
		tracer_emitter span("filter_progtable", parent_span);
		const bool simple =
		    m_event_source != nullptr &&
		    m_event_source->current_state() == trovi_handle::STATE_SIMPLEDRIVER;
		// Both passes can only add programs to the kept set, so the clients and servers kept in
		// the second come on top of those from the first.
		for(bool cs_only : {false, true})
		{
			if(simple)
			{
				filter_top_programs_simpledriver_deprecated(
				    progtable.begin(), progtable.end(), cs_only, top_in_sample);
			}
			else
			{
				filter_top_programs_normaldriver_deprecated(
				    progtable.begin(), progtable.end(), cs_only, top_in_sample);
			}
		}
		// Ranks each emitted container on its own, so that a container whose programs lost to
		// busier ones in the whole sample can still have some reported.
		for(const std::string &id : emitted_containers)
		{
			const auto found = progtable_by_container.find(id);
			// An emitted container may have no programs in this sample.
			if(found == progtable_by_container.end())
			{
				continue;
			}
			// The copied list holds the same program pointers as progtable, so clearing m_excluded
			// through it takes effect in the emit loop below.
			std::vector<thread_analyzer_info *> copy = found->second;
			if(simple)
			{
				filter_top_programs_simpledriver_deprecated(
				    copy.begin(), copy.end(), false,
				    c_top_processes_per_container.get_value());
			}
			else
			{
				filter_top_programs_normaldriver_deprecated(
				    copy.begin(), copy.end(), false,
				    c_top_processes_per_container.get_value());
			}
		}
		// Programs with custom metrics are brought back even if they ranked nowhere. This has to
		// follow the filters, since it looks at what they left excluded.
		if(m_process_manager.get_app_checks_always_send())
		{
			for(thread_analyzer_info *program : progtable)
			{
				if(program->m_procinfo->m_excluded && program->m_has_custom_metrics)
				{
					program->m_procinfo->m_excluded = false;
					s_log.log(
					    Poco::Message::PRIO_DEBUG, __LINE__,
					    "Added pid %ld with appcheck metrics to top processes",
					    static_cast<long>(program->m_pid));
				}
			}
		}
	}
	tracer_emitter span("aggregate_threads", parent_span);
	for(thread_analyzer_info *program : progtable)
	{
		trovi_counter_time total;
		program->m_procinfo->m_proc_metrics.get_total(&total);
		// m_excluded is consulted only when the filters ran; otherwise nothing here has cleared it
		// and its value says nothing about rank.
		if(!filtered || !program->m_procinfo->m_excluded)
		{
			proc_emitter.emit_process(*program, *m_metrics->add_programs(),
			                          progtable_by_container, *program->m_procinfo,
			                          total, *m_metrics, emitted_uids, false);
		}
		// Done for excluded programs too, or their counts would carry over into the next sample.
		// It must come after the emit, which still reads these metrics.
		program->clear_all_metrics();
	}
}
