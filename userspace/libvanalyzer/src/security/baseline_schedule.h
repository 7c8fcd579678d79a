// The baseliner's schedule: its start at capture start (at once, or after a
// random delay within the report interval), its emission every report
// interval, and its re-enabling after a pause once load switched it off.
// Owned by the analyzer core, which keeps the baseliner itself (the
// descriptor listener and the sampling control hold it too); the flush runs
// the schedule, and the sampling control and the flush's drop check restart
// its pause, all on the capture thread.
#pragma once

#include <cstdint>
#include <memory>

class internal_metrics;
class tracer_emitter;
class trovi_baseliner;
class trovi_evt;

class baseline_schedule
{
public:
	/** The analyzer's baseliner, sampling ratio in force and internal metrics, read at each
	 * use. */
	baseline_schedule(const std::unique_ptr<trovi_baseliner> &baseliner,
	                  const uint64_t &sampling_ratio,
	                  const std::shared_ptr<internal_metrics> &internal_metrics);

	/** Initialises the baseliner and starts it, at once or at a random time. */
	void start_baseliner();
	/** Seconds until the baseline starts: draw mod the report interval plus one; 1 below 1 s.
	 */
	static uint64_t baseliner_start_delay_s(uint64_t draw, uint64_t interval_s);
	/** The flush's step: emits, starts or re-enables baselining as it is due. */
	void emit_baseline(trovi_evt *evt, bool is_eof, const tracer_emitter &parent_span);
	/** Baselining was switched off now: the pause before re-enabling starts. */
	void on_baseliner_disabled();

private:
	friend class trovi_analyzer_test_access;

	const std::unique_ptr<trovi_baseliner> &m_baseliner;
	const uint64_t &m_sampling_ratio;
	const std::shared_ptr<internal_metrics> &m_internal_metrics;
	/** When baselining was last switched off; also the last emission's time. */
	uint64_t m_baseliner_disable_time = 0;
};
