// The older process emission, taken when the process flush filter is off:
// past the sample's program budget, top lists by CPU, memory, file and
// network I/O (of the whole table, then of each emitted container) keep
// their programs, and the kept ones are written into the sample. Owned by
// the analyzer core, whose flush calls it; it owns nothing but links to the
// core's state, read at each call. Capture thread only.
#pragma once

#include "records/analyzer_emitter.h"
#include "records/analyzer_progtable.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavrixproto
{
class metrics;
}

class environment_emitter;
class process_emitter;
class process_manager;
class tracer_emitter;
class trovi;
class trovi_event_source;

class deprecated_program_emission
{
public:
	struct links
	{
		trovi *inspector;
		trovi_event_source *const &event_source;
		const std::unique_ptr<process_manager> &manager;
		/** The sample being written (replaced at each interval). */
		tavrixproto::metrics *const &metrics;
	};

	explicit deprecated_program_emission(links links);

	/** The programs a sample takes at most ("top_processes_in_sample"). */
	static uint32_t top_in_sample();

	void emit_processes_deprecated(
	    std::set<uint64_t> &emitted_uids, analyzer_emitter::flush_flags flags,
	    const progtable_t &progtable, const progtable_by_container_t &progtable_by_container,
	    const std::vector<std::string> &emitted_containers, const tracer_emitter &parent_span,
	    environment_emitter &env_emitter, process_emitter &proc_emitter);

	// Top lists of programs without the process flush filter: each keeps (clears the
	// exclusion flag of) the programs of its lists. Over vector and progtable iterators.
	template <typename Iterator>
	void filter_top_programs_normaldriver_deprecated(Iterator begin, Iterator end, bool cs_only,
	                                                 uint32_t howmany);
	template <typename Iterator>
	void filter_top_programs_simpledriver_deprecated(Iterator begin, Iterator end, bool cs_only,
	                                                 uint32_t howmany);

private:
	trovi *const m_inspector;
	trovi_event_source *const &m_event_source;
	const std::unique_ptr<process_manager> &m_process_manager;
	tavrixproto::metrics *const &m_metrics;
};
