#include "analyzer/trovi_analyzer.h"

#include "analyzer_thread.h"
#include "inspector/trovi.h"
#include "threads/trovi_thread_manager.h"
#include "trovi_procinfo.h"

#include <algorithm>
#include <vector>

void trovi_analyzer::emit_processes(trovi_evt *, uint64_t, bool, analyzer_emitter::flush_flags,
                                    const tracer_emitter &, uint64_t)
{
}

thread_analyzer_info *trovi_analyzer::get_main_thread_info(int64_t &tid) const
{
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
	return dynamic_cast<thread_analyzer_info *>(thread->get_main_thread());
}

void trovi_analyzer::get_chosen_thread_by_container(const progtable_by_container_t &,
                                                    const std::string &,
                                                    thread_analyzer_info *&chosen, std::string &)
{
	chosen = nullptr;
}

namespace
{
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
	std::partial_sort(candidates.begin(), candidates.begin() + howmany, candidates.end(), cmp);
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

template <typename Iterator>
void trovi_analyzer::filter_top_programs_normaldriver_deprecated(Iterator begin, Iterator end,
                                                                 bool cs_only, uint32_t howmany)
{
	std::vector<thread_analyzer_info *> candidates;
	const auto is_candidate = [cs_only](const thread_analyzer_info *t)
	{ return !cs_only || (t->m_analysis_flags & thread_analyzer_info::AF_IS_IPV4_ROLE) != 0; };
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
	if(m_inspector == nullptr || m_inspector->m_mode != MORV_MODE_NODRIVER)
	{
		keep_top_programs(candidates, howmany,
		                  cs_only ? threadinfo_cmp_net_cs : threadinfo_cmp_net,
		                  net_bytes_moved);
	}
}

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

template void trovi_analyzer::filter_top_programs_normaldriver_deprecated(
    std::vector<thread_analyzer_info *>::iterator, std::vector<thread_analyzer_info *>::iterator,
    bool, uint32_t);
template void trovi_analyzer::filter_top_programs_normaldriver_deprecated(progtable_t::iterator,
                                                                          progtable_t::iterator,
                                                                          bool, uint32_t);
template void trovi_analyzer::filter_top_programs_simpledriver_deprecated(
    std::vector<thread_analyzer_info *>::iterator, std::vector<thread_analyzer_info *>::iterator,
    bool, uint32_t);
template void trovi_analyzer::filter_top_programs_simpledriver_deprecated(progtable_t::iterator,
                                                                          progtable_t::iterator,
                                                                          bool, uint32_t);
