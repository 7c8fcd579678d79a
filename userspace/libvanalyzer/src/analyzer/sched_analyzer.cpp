#include "analyzer/sched_analyzer.h"

void cpustate2::init()
{
	const uint64_t prev_idle = m_prev_idle_ns;
	const uint64_t prev_other = m_prev_other_ns;
	const uint64_t prev_unknown = m_prev_unknown_ns;
	const uint64_t prev_server = m_prev_server_ns;
	*this = cpustate2();
	m_prev_idle_ns = prev_idle;
	m_prev_other_ns = prev_other;
	m_prev_unknown_ns = prev_unknown;
	m_prev_server_ns = prev_server;
}

trovi_sched_analyzer2::trovi_sched_analyzer2(trovi_analyzer &analyzer, trovi *inspector,
                                             uint32_t num_cpus)
    : m_cpus(num_cpus), m_analyzer(analyzer), m_inspector(inspector), m_num_cpus(num_cpus)
{
}

void trovi_sched_analyzer2::on_capture_start() {}

void trovi_sched_analyzer2::process_event(trovi_evt *) {}

void trovi_sched_analyzer2::update(thread_analyzer_info *, uint64_t, int16_t, int64_t) {}

void trovi_sched_analyzer2::flush(trovi_evt *, uint64_t, bool, int) {}

trovi_scores::trovi_scores(trovi_analyzer &analyzer, trovi *inspector, trovi_sched_analyzer2 *sched)
    : m_analyzer(analyzer), m_inspector(inspector), m_sched(sched)
{
}

float trovi_scores::calculate_score_5(float, float, float, uint32_t)
{
	return -1;
}

trovi_scores::score_pair trovi_scores::get_system_capacity_score_bycpu_5(trovi_delays_info *,
                                                                         uint32_t,
                                                                         thread_analyzer_info *)
{
	return {-1, -1};
}

trovi_scores::score_pair trovi_scores::get_process_capacity_score(thread_analyzer_info *,
                                                                  trovi_delays_info *, uint32_t)
{
	return {-1, -1};
}
