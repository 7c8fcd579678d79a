// The scheduler analyzer follows, per CPU, which thread runs and splits
// each CPU's time into idle, server, other and unknown time; the scores
// turn those figures and a program's delays into capacity scores.
#pragma once

#include "records/analyzer_emitter.h"

#include <cstdint>
#include <utility>
#include <vector>

class thread_analyzer_info;
class trovi;
class trovi_analyzer;
class trovi_evt;
struct trovi_delays_info;

/** One CPU's accounting. */
class cpustate2
{
public:
	/** Zeroes every figure but those of the last completed interval. */
	void init();

	uint64_t m_switch_ts = 0;
	int64_t m_running_tid = 0;
	uint64_t m_idle_ns = 0;
	uint64_t m_other_ns = 0;
	uint64_t m_unknown_ns = 0;
	uint64_t m_server_ns = 0;
	uint64_t m_prev_idle_ns = 0;
	uint64_t m_prev_other_ns = 0;
	uint64_t m_prev_unknown_ns = 0;
	uint64_t m_prev_server_ns = 0;
	uint64_t m_flush_end_ts = 0;
	uint64_t m_interval_ns = 0;
	uint64_t m_flush_ts = 0;
};

class trovi_sched_analyzer2
{
public:
	trovi_sched_analyzer2(trovi_analyzer &analyzer, trovi *inspector, uint32_t num_cpus);

	void on_capture_start();
	/** A context switch: accounts the switched-out thread's time. */
	void process_event(trovi_evt *evt);
	/** Accounts the time of cpu since its last switch; cpu outside the table is ignored. */
	void update(thread_analyzer_info *thread, uint64_t ts, int16_t cpu, int64_t next_tid);
	/** Closes the interval of every CPU at ts. */
	void flush(trovi_evt *evt, uint64_t ts, bool is_eof, analyzer_emitter::flush_flags flags);

	std::vector<cpustate2> m_cpus;

private:
	trovi_analyzer &m_analyzer;
	trovi *m_inspector;
	uint32_t m_num_cpus;
	uint64_t m_sample_duration = 0;
};

/** Capacity scores: current and stolen, percentages; -1 in both means none. */
class trovi_scores
{
public:
	using score_pair = std::pair<float, float>;

	trovi_scores(trovi_analyzer &analyzer, trovi *inspector, trovi_sched_analyzer2 *sched);

	float calculate_score_5(float transaction_ms, float used_ms, float other_ms,
	                        uint32_t num_server_programs);
	/** program is the program's main thread, or null for the whole system. */
	score_pair get_system_capacity_score_bycpu_5(trovi_delays_info *delays,
	                                             uint32_t num_server_threads,
	                                             thread_analyzer_info *program);
	score_pair get_process_capacity_score(thread_analyzer_info *main_thread,
	                                      trovi_delays_info *delays,
	                                      uint32_t num_server_threads);

private:
	trovi_analyzer &m_analyzer;
	trovi *m_inspector;
	trovi_sched_analyzer2 *m_sched;
	uint64_t m_sample_duration = 0;
	uint32_t m_sample_duration_ms = 0;
};
