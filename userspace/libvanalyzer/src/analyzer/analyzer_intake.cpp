#include "analyzer/trovi_analyzer.h"

#include "inspector/trovi.h"
#include "threads/trovi_thread_manager.h"

#include <algorithm>

void trovi_analyzer::process_event(trovi_evt *, libtrovi::event_return) {}

// Least forms the scheduler analyzer and the event parsers call.
uint64_t trovi_analyzer::get_sample_duration() const
{
	return std::max<uint64_t>(1000000000ULL / std::max<uint64_t>(m_sampling_ratio, 1), 1);
}

uint32_t trovi_analyzer::get_thread_count() const
{
	return m_inspector != nullptr
	           ? static_cast<uint32_t>(m_inspector->m_thread_manager->m_threadtable.size())
	           : 0;
}

bool trovi_analyzer::detect_and_match_stress_tool(const std::string &)
{
	return false;
}
