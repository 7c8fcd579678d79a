// The older process emission: the top lists that keep programs past the
// sample's budget, and the writing of the kept ones.
#include "process_emitter/deprecated_program_emission.h"

#include "config/type_config.h"
#include "event_source/trovi_event_source.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "process_emitter/process_emitter.h"
#include "process_emitter/process_manager.h"
#include "records/analyzer_thread.h"
#include "records/trovi_procinfo.h"
#include "tracing/tracer_emitter.h"

#include <algorithm>

namespace
{
log_sink s_log(__FILE__, "");

// Applies to each top list separately, not to the sample as a whole, so more programs than this
// can be kept.
type_config<int32_t> c_top_processes_in_sample(30, "Top processes to keep in each sample",
                                               "top_processes_in_sample", "", "");
type_config<int32_t> c_top_processes_per_container(1, "Number of processes per container to report",
                                                   "top_processes_per_container", "", "");

// A negative count keeps no program.
uint32_t top_count(const type_config<int32_t> &setting)
{
	// The clamp must come before the cast: -1 would otherwise turn into 4294967295 and switch the
	// filtering off.
	return static_cast<uint32_t>(std::max<int32_t>(setting.get_value(), 0));
}
} // namespace

deprecated_program_emission::deprecated_program_emission(links links)
    : m_inspector(links.inspector), m_event_source(links.event_source),
      m_process_manager(links.manager), m_metrics(links.metrics)
{
}

uint32_t deprecated_program_emission::top_in_sample()
{
	return top_count(c_top_processes_in_sample);
}

// Works in two stages. If there are too many programs, several top lists clear m_excluded on those
// worth keeping; then every program is visited, the kept ones are written and all have their
// metrics cleared. The lists only ever clear the mark, so the result is the union of all of them,
// and a program needs to make just one list.
void deprecated_program_emission::emit_processes_deprecated(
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
	// The same limit decides whether to filter and how long each list is. With the default of 30,
	// a table of 30 programs is written whole and one of 31 is filtered.
	const uint32_t top_in_sample = top_count(c_top_processes_in_sample);
	// A capture is never filtered, however many programs it holds. A missing inspector counts as
	// no capture.
	const bool filtered = (m_inspector == nullptr || !m_inspector->is_capture()) &&
	                      progtable.size() > top_in_sample;
	if(filtered)
	{
		tracer_emitter span("filter_progtable", parent_span);
		const bool simple =
		    m_event_source != nullptr &&
		    m_event_source->current_state() == trovi_handle::STATE_SIMPLEDRIVER;
		// Picks the driver's variant once, so that the host lists and the container lists below
		// follow the same rules.
		const auto mark_top =
		    [this, simple](auto begin, auto end, bool cs_only, uint32_t howmany)
		{
			if(simple)
			{
				filter_top_programs_simpledriver_deprecated(begin, end, cs_only,
				                                            howmany);
			}
			else
			{
				filter_top_programs_normaldriver_deprecated(begin, end, cs_only,
				                                            howmany);
			}
		};
		// The first pass ranks all programs, the second only those the variant counts as
		// candidates for cs_only. With a limit of 30, the normal variant's four lists in two
		// passes keep at most 8 x 30 = 240 programs, fewer where lists overlap.
		for(bool cs_only : {false, true})
		{
			mark_top(progtable.begin(), progtable.end(), cs_only, top_in_sample);
		}
		// Gives each emitted container its own small lists, so a quiet container still has
		// programs in the sample when busier ones fill the host lists. Containers without programs
		// in the table are skipped.
		for(const std::string &id : emitted_containers)
		{
			const auto found = progtable_by_container.find(id);
			if(found == progtable_by_container.end())
			{
				continue;
			}
			// The map is const here, so its vector would give const iterators; the copy gives the
			// plain vector iterators that the templates are instantiated for at the end. Only
			// pointers are copied, so marks still reach the real programs.
			std::vector<thread_analyzer_info *> copy = found->second;
			mark_top(copy.begin(), copy.end(), false,
			         top_count(c_top_processes_per_container));
		}
		// Runs after all lists, because it only needs to bring back programs that none of them
		// kept. These come on top of the limits.
		if(m_process_manager->get_app_checks_always_send())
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
		// The total is taken before clear_all_metrics below, which must stay the last step for a
		// program.
		trovi_counter_time total;
		program->m_procinfo->m_proc_metrics.get_total(&total);
		// Without filtering m_excluded is ignored, since no list has run to clear it and a mark
		// already set would drop the program.
		if(!filtered || !program->m_procinfo->m_excluded)
		{
			proc_emitter.emit_process(*program, progtable_by_container,
			                          *program->m_procinfo, total, *m_metrics,
			                          emitted_uids, false);
		}
		// Also done for programs that were not written, so that their figures do not add up into a
		// later sample.
		program->clear_all_metrics();
	}
}

namespace
{

using program_cmp = bool (*)(const thread_analyzer_info *, const thread_analyzer_info *);
using program_pass = bool (*)(const thread_analyzer_info *);

// The pass tests stop a list early: a program with no use of the resource is not worth a place,
// even when the list is not full.
bool own_cpu_used(const thread_analyzer_info *t)
{
	return t->m_cpuload > 0;
}

bool own_memory_used(const thread_analyzer_info *t)
{
	return t->m_vmsize_kb != 0;
}

// Reads the program's aggregate in m_procinfo, unlike the two tests above, which read the thread
// record's own fields.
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
	// end. Callers ensure this by going on only after gather_candidates returned true. Entries
	// after the first howmany are left in no particular order.
	std::partial_sort(candidates.begin(), candidates.begin() + howmany, candidates.end(), cmp);
	// Stops at the first failure instead of skipping it. With howmany 3 and CPU loads of 40, 10
	// and 0, the first two are kept and the third ends the loop.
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
	// Appends without clearing, so the caller has to pass an empty vector.
	for(Iterator it = begin; it != end; ++it)
	{
		if(is_candidate(*it))
		{
			candidates.push_back(*it);
		}
	}
	// Strictly more than howmany: 6 candidates for 5 places have to be ranked, while 5 for 5 are
	// all kept without sorting.
	if(candidates.size() > howmany)
	{
		return true;
	}
	// Kept without any pass test, so idle programs also stay when there is room for all. An empty
	// range ends here too and returns false.
	for(thread_analyzer_info *t : candidates)
	{
		t->m_procinfo->m_excluded = false;
	}
	return false;
}

/**
 * The lists both driver variants keep, by CPU and by memory; false when the
 * candidates were few enough to be kept whole.
 */
template <typename Iterator, typename Filter>
bool keep_top_cpu_and_memory(Iterator begin, Iterator end, bool cs_only, uint32_t howmany,
                             Filter is_candidate, std::vector<thread_analyzer_info *> &candidates)
{
	// On false the caller must stop as well: each candidate is already kept, and further lists
	// could add nothing.
	if(!gather_candidates(begin, end, howmany, is_candidate, candidates))
	{
		return false;
	}
	keep_top_programs(candidates, howmany, cs_only ? threadinfo_cmp_cpu_cs : threadinfo_cmp_cpu,
	                  own_cpu_used);
	// Sorts the same vector again. The order left by the CPU list does not matter, since its
	// choice is already stored in m_excluded.
	keep_top_programs(candidates, howmany,
	                  cs_only ? threadinfo_cmp_memory_cs : threadinfo_cmp_memory,
	                  own_memory_used);
	return true;
}
} // namespace

// Adds file and network lists to the shared CPU and memory ones. With cs_only, candidates are the
// programs flagged AF_IS_IPV4_ROLE, and each list uses its matching _cs ordering.
template <typename Iterator>
void deprecated_program_emission::filter_top_programs_normaldriver_deprecated(Iterator begin,
                                                                              Iterator end,
                                                                              bool cs_only,
                                                                              uint32_t howmany)
{
	std::vector<thread_analyzer_info *> candidates;
	const auto is_candidate = [cs_only](const thread_analyzer_info *t)
	{ return !cs_only || (t->m_analysis_flags & thread_analyzer_info::AF_IS_IPV4_ROLE) != 0; };
	if(!keep_top_cpu_and_memory(begin, end, cs_only, howmany, is_candidate, candidates))
	{
		return;
	}
	keep_top_programs(candidates, howmany, cs_only ? threadinfo_cmp_io_cs : threadinfo_cmp_io,
	                  file_bytes_moved);
	// The network list is left out when the inspector runs in no-driver mode; a missing inspector
	// does not suppress it.
	if(m_inspector == nullptr || m_inspector->m_mode != MORV_MODE_NODRIVER)
	{
		keep_top_programs(candidates, howmany,
		                  cs_only ? threadinfo_cmp_net_cs : threadinfo_cmp_net,
		                  net_bytes_moved);
	}
}

// Adds a single list by event count in place of the separate file and network lists. Here cs_only
// selects programs with a non-zero network count in their aggregate, and the event ordering is the
// same in both passes.
template <typename Iterator>
void deprecated_program_emission::filter_top_programs_simpledriver_deprecated(Iterator begin,
                                                                              Iterator end,
                                                                              bool cs_only,
                                                                              uint32_t howmany)
{
	std::vector<thread_analyzer_info *> candidates;
	const auto is_candidate = [cs_only](const thread_analyzer_info *t)
	{ return !cs_only || t->m_procinfo->m_proc_metrics.m_net.m_count != 0; };
	if(!keep_top_cpu_and_memory(begin, end, cs_only, howmany, is_candidate, candidates))
	{
		return;
	}
	// The events list keeps only programs that moved network bytes.
	keep_top_programs(candidates, howmany, threadinfo_cmp_evtcnt, net_bytes_moved);
}

// Each variant is instantiated for the two iterator kinds that emit_processes_deprecated uses:
// vector iterators for a container's copied list and const iterators for the whole program table.
// A caller in another source file with a different iterator type would need its own line here, as
// the template bodies are only in this source file.
template void deprecated_program_emission::filter_top_programs_normaldriver_deprecated(
    std::vector<thread_analyzer_info *>::iterator, std::vector<thread_analyzer_info *>::iterator,
    bool, uint32_t);
template void deprecated_program_emission::filter_top_programs_normaldriver_deprecated(
    progtable_t::const_iterator, progtable_t::const_iterator, bool, uint32_t);
template void deprecated_program_emission::filter_top_programs_simpledriver_deprecated(
    std::vector<thread_analyzer_info *>::iterator, std::vector<thread_analyzer_info *>::iterator,
    bool, uint32_t);
template void deprecated_program_emission::filter_top_programs_simpledriver_deprecated(
    progtable_t::const_iterator, progtable_t::const_iterator, bool, uint32_t);
