// Chooses, once per flush, the containers a sample reports within
// "containers.limit": containers accepted by a particular rule of the
// container filter first, then the generic ones; within each list the
// containers reported in more earlier flushes first, so that the set stays
// stable from one sample to the next. When a group of equally old
// containers no longer fits, the rest of the budget goes in quarters to the
// heaviest by resident memory, file I/O, network I/O (CPU instead without a
// driver) and CPU.
//
// The analyzer type (container_emission, or a test's stand-in) offers m_containers, m_inspector,
// get_configuration_read_only(), get_prev_flush_time_ns(), mutable_infra_state(),
// get_chosen_thread_by_container,
// emit_container and the static send_containers_to_statsite_fowarder.
#pragma once

#include "containers/analyzer_container_state.h"
#include "containers/trovi_container_info.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "protocols/trovi_protostate_marker.h"
#include "settings/analyzer_core_settings.h"
#include "statsd/statsd_emitter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class thread_analyzer_info;

// The figures containers are ranked by, one plain function each.
inline uint64_t age_extractor(const analyzer_container_state &state)
{
	return state.m_age;
}
inline uint64_t mem_extractor(const analyzer_container_state &state)
{
	return state.m_metrics.m_res_memory_used_kb;
}
inline double cpu_extractor(const analyzer_container_state &state)
{
	// A NaN load would break the ordering the sorts rely on: it counts as 0.
	return std::isnan(state.m_metrics.m_tot_cpu_pct) ? 0.0 : state.m_metrics.m_tot_cpu_pct;
}
inline uint64_t file_io_extractor(const analyzer_container_state &state)
{
	return state.m_req_metrics.m_io_file.get_tot_bytes();
}
inline uint64_t net_io_extractor(const analyzer_container_state &state)
{
	return state.m_req_metrics.m_io_net.get_tot_bytes();
}

/**
 * Whether container a goes before b: the one not emitted yet first, then the
 * larger figure, then the greater id.
 */
template <class extractor_t> class containers_cmp
{
public:
	containers_cmp(const std::unordered_map<std::string, analyzer_container_state> &containers,
	               const std::set<std::string> &emitted, extractor_t extractor)
	    : m_containers(containers), m_emitted(emitted), m_extractor(extractor)
	{
	}

	bool operator()(const std::string &a, const std::string &b) const
	{
		const bool a_emitted = m_emitted.count(a) != 0;
		const bool b_emitted = m_emitted.count(b) != 0;
		if(a_emitted != b_emitted)
		{
			return b_emitted;
		}
		const auto value_a = value_of(a);
		const auto value_b = value_of(b);
		if(value_a != value_b)
		{
			return value_a > value_b;
		}
		return a > b;
	}

private:
	auto value_of(const std::string &id) const
	{
		auto it = m_containers.find(id);
		return it == m_containers.end() ? decltype(m_extractor(it->second)){}
		                                : m_extractor(it->second);
	}

	const std::unordered_map<std::string, analyzer_container_state> &m_containers;
	const std::set<std::string> &m_emitted;
	extractor_t m_extractor;
};

template <class analyzer_t, class flush_flags_t> class container_emitter
{
public:
	using progtable_by_container =
	    std::unordered_map<std::string, std::vector<thread_analyzer_info *>>;

	container_emitter(analyzer_t &analyzer,
	                  const progtable_by_container &progtable_by_container,
	                  flush_flags_t flush_flags, std::vector<std::string> &emitted_out)
	    : m_analyzer(analyzer), m_containers(analyzer.m_containers),
	      m_statsd_limit(libvanalyzer::statsd_emitter::get_limit()), m_emitted_out(emitted_out),
	      m_progtable_by_container(progtable_by_container), m_flush_flags(flush_flags),
	      m_include_patterns(c_containers_include.get_value()),
	      m_container_limit(c_containers_limit->get_value()),
	      m_nodriver(analyzer.m_inspector != nullptr &&
	                 analyzer.m_inspector->m_mode == MORV_MODE_NODRIVER)
	{
	}

	/** Chooses and writes this flush's containers; m_emitted_out gets their ids, ascending. */
	void emit_containers()
	{
		m_priority_containers.reserve(m_containers.size());
		m_generic_containers.reserve(m_containers.size());
		trovi_protostate_marker marker;
		uint64_t total_cpu_shares = 0;
		for(const auto &candidate : m_progtable_by_container)
		{
			const std::string &id = candidate.first;
			auto info = m_analyzer.m_inspector->m_container_manager.get_container(id);
			if(info == nullptr || info->m_is_pod_sandbox)
			{
				continue;
			}
			total_cpu_shares += static_cast<uint64_t>(info->m_cpu_shares);
			if(!m_include_patterns.empty() && !patterns_contain(*info))
			{
				continue;
			}
			auto state = m_containers.find(id);
			if(state == m_containers.end())
			{
				continue;
			}
			bool generic = false;
			if(!state->second.should_report_container(
			       m_analyzer.get_configuration_read_only(), *info,
			       m_analyzer.mutable_infra_state(),
			       m_analyzer.get_prev_flush_time_ns(), generic))
			{
				continue;
			}
			(generic ? m_generic_containers : m_priority_containers).push_back(id);
			if(state->second.m_metrics.m_protostate != nullptr)
			{
				marker.add(state->second.m_metrics.m_protostate.get());
			}
		}
		m_total_cpu_shares = total_cpu_shares;

		std::vector<std::string> all(m_priority_containers);
		all.insert(all.end(), m_generic_containers.begin(), m_generic_containers.end());
		analyzer_t::send_containers_to_statsite_fowarder(m_analyzer, all,
		                                                 m_progtable_by_container);
		g_logger.format(trovi_logger::SEV_DEBUG, "total_cpu_shares=%lu",
		                static_cast<unsigned long>(m_total_cpu_shares));
		marker.mark_top(15);

		check_and_emit_containers(m_priority_containers, m_container_limit, true);
		if(m_container_limit > m_priority_containers.size())
		{
			check_and_emit_containers(
			    m_generic_containers,
			    m_container_limit - static_cast<uint32_t>(m_priority_containers.size()),
			    false);
		}
		for(const auto &id : m_emitted)
		{
			m_emitted_out.push_back(id);
			auto state = m_containers.find(id);
			if(state != m_containers.end())
			{
				++state->second.m_age;
			}
		}
	}

	/** Emits at most budget ids of the list: whole age runs while they fit, then quarters. */
	void check_and_emit_containers(std::vector<std::string> &ids, uint32_t budget,
	                               bool priority)
	{
		std::sort(ids.begin(), ids.end(), make_cmp(age_extractor));
		if(budget == 0 || ids.empty())
		{
			return;
		}
		auto run_start = ids.begin();
		while(run_start != ids.end())
		{
			const uint64_t age = age_of(*run_start);
			auto run_end = std::find_if(run_start, ids.end(),
			                            [this, age](const std::string &id)
			                            { return age_of(id) != age; });
			const auto run_length = static_cast<uint32_t>(run_end - run_start);
			if(run_length > budget)
			{
				break;
			}
			emit_range(run_start, run_length, priority);
			budget -= run_length;
			if(budget == 0)
			{
				return;
			}
			run_start = run_end;
		}
		if(run_start == ids.end())
		{
			return;
		}
		const uint32_t quarter = budget / 4;
		emit_heaviest(run_start, ids.end(), quarter, make_cmp(mem_extractor), priority);
		emit_heaviest(run_start, ids.end(), quarter, make_cmp(file_io_extractor), priority);
		if(m_nodriver)
		{
			emit_heaviest(run_start, ids.end(), quarter, make_cmp(cpu_extractor),
			              priority);
		}
		else
		{
			emit_heaviest(run_start, ids.end(), quarter, make_cmp(net_io_extractor),
			              priority);
		}
		emit_heaviest(run_start, ids.end(), quarter, make_cmp(cpu_extractor), priority);
	}

	/** Emits the count ids from first; an id without programs is skipped. */
	void emit_range(std::vector<std::string>::iterator first, uint32_t count, bool priority)
	{
		for(uint32_t i = 0; i < count; ++i, ++first)
		{
			const std::string &id = *first;
			const auto &threads = m_progtable_by_container.at(id);
			if(threads.empty())
			{
				continue;
			}
			std::list<uint32_t> reporting_groups;
			if(priority)
			{
				reporting_groups.push_back(1);
			}
			thread_analyzer_info *thread = nullptr;
			std::string memory_cgroup;
			m_analyzer.get_chosen_thread_by_container(m_progtable_by_container, id,
			                                          thread, memory_cgroup);
			m_analyzer.emit_container(id, &m_statsd_limit, m_total_cpu_shares, thread,
			                          m_flush_flags, reporting_groups, memory_cgroup);
			m_emitted.insert(id);
		}
	}

	/** Whether an include pattern occurs in the container's name, or else its image. */
	bool patterns_contain(const trovi_container_info &info) const
	{
		for(const auto &pattern : m_include_patterns)
		{
			if(info.m_name.find(pattern) != std::string::npos ||
			   info.m_image.find(pattern) != std::string::npos)
			{
				return true;
			}
		}
		return false;
	}

private:
	template <class extractor_t>
	containers_cmp<extractor_t> make_cmp(extractor_t extractor) const
	{
		return containers_cmp<extractor_t>(m_containers, m_emitted, extractor);
	}

	uint64_t age_of(const std::string &id) const
	{
		auto it = m_containers.find(id);
		return it == m_containers.end() ? 0 : it->second.m_age;
	}

	template <class cmp_t>
	void emit_heaviest(std::vector<std::string>::iterator first,
	                   std::vector<std::string>::iterator last, uint32_t quarter, cmp_t cmp,
	                   bool priority)
	{
		if(quarter == 0)
		{
			return;
		}
		std::partial_sort(first, first + quarter, last, cmp);
		emit_range(first, quarter, priority);
	}

	analyzer_t &m_analyzer;
	std::unordered_map<std::string, analyzer_container_state> &m_containers;
	std::vector<std::string> m_priority_containers;
	std::vector<std::string> m_generic_containers;
	uint32_t m_statsd_limit;
	std::set<std::string> m_emitted;
	std::vector<std::string> &m_emitted_out;
	uint64_t m_total_cpu_shares = 0;
	const progtable_by_container &m_progtable_by_container;
	flush_flags_t m_flush_flags;
	const std::vector<std::string> m_include_patterns;
	uint32_t m_container_limit;
	bool m_nodriver;
};
