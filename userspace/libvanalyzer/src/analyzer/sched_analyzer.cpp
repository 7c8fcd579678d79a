/*
 * Charges each CPU's time between context switches to the thread that was running, then rates how
 * close a program or the system is to its CPU capacity. Switch events and flush() both go through
 * update(), which adds to the running figures of one CPU. flush() closes the interval by moving
 * those figures to the m_prev_ fields and recording its length. The scores read these closed
 * figures together with the transaction delays, so they describe the last flushed interval and
 * need a flush before them.
 */
#include "analyzer/sched_analyzer.h"

#include "analyzer/trovi_analyzer.h"
#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "parser/trovi_parser_params.h"
#include "procfs/proc_stat_figures.h"
#include "program_aggregation/program_aggregation.h"
#include "records/analyzer_thread.h"
#include "records/trovi_delays_info.h"
#include "records/trovi_procinfo.h"
#include "savefile/morv_machine_info.h"
#include "trovi_exception.h"

#include <algorithm>

namespace
{
log_sink s_log(__FILE__, "");

// The figure of cpu in the last /proc/stat reading, when it holds one.
bool figure_at(const std::vector<double> &figures, uint32_t cpu, double *value)
{
	if(cpu >= figures.size())
	{
		// The target is left untouched, so callers preset it, as flush() does with 0.
		return false;
	}
	*value = figures[cpu];
	return true;
}

} // namespace

void cpustate2::init()
{
	// The assignment below resets the whole object, so these four are carried across it.
	// m_switch_ts becomes 0, which makes update() treat the CPU as not seen yet.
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

void trovi_sched_analyzer2::on_capture_start()
{
	m_sample_duration = m_analyzer.get_sample_duration();
}

void trovi_sched_analyzer2::process_event(trovi_evt *evt)
{
	int64_t next_tid = 0;
	try
	{
		next_tid = trovi_parser_params::value<int64_t>(evt, 0);
	}
	catch(const trovi_parser_params::short_event &)
	{
		// Without its first parameter the event does not tell which thread runs next, so it is
		// dropped and the CPU's state stays as it was.
		return;
	}
	thread_analyzer_info *thread = analyzer_record(evt->get_thread_info());
	update(thread, evt->get_ts(), evt->m_cpuid, next_tid);
}

void trovi_sched_analyzer2::update(thread_analyzer_info *thread, uint64_t ts, int16_t cpu,
                                   int64_t next_tid)
{
	if(cpu < 0 || static_cast<uint32_t>(cpu) >= m_cpus.size())
	{
		return;
	}
	cpustate2 &state = m_cpus[cpu];
	// 0 marks a CPU without a switch so far. The first one just sets the starting point, since it
	// is not known how long the outgoing thread had been running.
	if(state.m_switch_ts == 0)
	{
		state.m_switch_ts = ts;
		state.m_flush_end_ts = ts;
		state.m_running_tid = next_tid;
		return;
	}

	// A sample lasts at least 1 ns, whatever the ratio made of it.
	const uint64_t sample = std::max<uint64_t>(m_sample_duration, 1);
	// Taken as signed so that a timestamp before the last switch comes out negative and is turned
	// away below, instead of adding a huge unsigned value.
	int64_t d = static_cast<int64_t>(ts - state.m_switch_ts);
	if(d > static_cast<int64_t>(sample))
	{
		// Time before the current sample belongs to intervals already flushed.
		const uint64_t start = sample * (ts / sample);
		// start is ts rounded down to a multiple of the sample. With a sample of 1000, a last
		// switch at 2700 and ts at 5300, the gap of 2600 is cut to the 300 since 5000.
		if(state.m_switch_ts < start)
		{
			state.m_switch_ts = start;
			d = static_cast<int64_t>(ts - start);
		}
	}
	if(d <= 0)
	{
		return;
	}

	const uint64_t delta = static_cast<uint64_t>(d);
	if(thread != nullptr)
	{
		// The slot for cpu must exist before it is added to; resizing keeps the times already
		// gathered.
		if(thread->m_cpu_time_ns.size() != m_num_cpus)
		{
			thread->m_cpu_time_ns.resize(m_num_cpus, 0);
		}
		thread->m_cpu_time_ns[cpu] += delta;
		if((thread->m_analysis_flags & thread_analyzer_info::AF_IS_SERVER) != 0)
		{
			state.m_server_ns += delta;
		}
		else
		{
			state.m_other_ns += delta;
		}
	}
	else if(state.m_running_tid != 0)
	{
		// A thread ran here for which there is no analyzer record. Id 0 without a record counts as
		// idle instead.
		state.m_unknown_ns += delta;
	}
	else
	{
		state.m_idle_ns += delta;
	}
	state.m_switch_ts = ts;
	state.m_running_tid = next_tid;
}

void trovi_sched_analyzer2::flush(trovi_evt *, uint64_t ts, bool,
                                  analyzer_emitter::flush_flags flags)
{
	m_sample_duration = m_analyzer.get_sample_duration();
	const bool log_figures = flags != analyzer_emitter::FLUSH_FORCED_NO_EMIT &&
	                         s_log.is_enabled(Poco::Message::PRIO_DEBUG);
	for(uint32_t cpu = 0; cpu < m_cpus.size(); ++cpu)
	{
		cpustate2 &state = m_cpus[cpu];
		if(state.m_switch_ts == 0)
		{
			continue;
		}
		thread_analyzer_info *running = nullptr;
		std::shared_ptr<trovi_threadinfo> ref;
		if(m_inspector != nullptr)
		{
			// ref keeps the thread alive while update() works on the raw pointer. When no analyzer
			// record comes out of the lookup, running is null and the time goes to unknown or
			// idle.
			ref = m_inspector->get_thread_ref(state.m_running_tid, false, true, false);
			running = dynamic_cast<thread_analyzer_info *>(ref.get());
		}
		// Ending at ts - 1 keeps the time inside the closing sample. With a sample of 1000, a last
		// switch at 1500 and ts at 3000, update() would round 3000 to itself and count nothing,
		// while 2999 rounds to 2000 and counts 999. The maximum keeps the end from falling before
		// the last switch.
		const uint64_t end = std::max(ts - 1, state.m_switch_ts);
		update(running, end, static_cast<int16_t>(cpu), state.m_running_tid);

		state.m_switch_ts = ts;
		state.m_flush_ts = ts;
		// The finished figures must be saved before the running ones are zeroed, as the scores
		// read just the saved ones.
		state.m_prev_idle_ns = state.m_idle_ns;
		state.m_prev_other_ns = state.m_other_ns;
		state.m_prev_unknown_ns = state.m_unknown_ns;
		state.m_prev_server_ns = state.m_server_ns;
		state.m_idle_ns = 0;
		state.m_other_ns = 0;
		state.m_unknown_ns = 0;
		state.m_server_ns = 0;
		// Runs from the previous flush's end, or from the CPU's first switch if there was none, so
		// it must be computed before m_flush_end_ts moves on. An end of 1999 followed by 2999
		// gives 1000.
		state.m_interval_ns = end - state.m_flush_end_ts;
		state.m_flush_end_ts = end;

		if(log_figures)
		{
			double load = 0;
			double idle = 0;
			double steal = 0;
			figure_at(m_analyzer.proc_stat().m_proc_stat.m_loads, cpu, &load);
			figure_at(m_analyzer.proc_stat().m_proc_stat.m_idle, cpu, &idle);
			figure_at(m_analyzer.proc_stat().m_proc_stat.m_steal, cpu, &steal);
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "CPU %u srv:%lu o:%lu u:%lu i:%lu(c:%lf i:%lf s:%lf)", cpu,
			          state.m_prev_server_ns, state.m_prev_other_ns,
			          state.m_prev_unknown_ns, state.m_prev_idle_ns, load, idle, steal);
		}
	}
}

trovi_scores::trovi_scores(trovi_analyzer &analyzer, trovi *inspector, trovi_sched_analyzer2 *sched)
    : m_analyzer(analyzer), m_inspector(inspector), m_sched(sched)
{
}

float trovi_scores::calculate_score_5(float, float used_ms, float other_ms,
                                      uint32_t num_server_programs)
{
	// A CPU the program did not use scores 0 rather than 0 / 0.
	if(used_ms <= 0)
	{
		return 0;
	}
	// The program is rated against the time others leave free, but at least an even share among
	// the server programs plus one. With 1000 ms, 200 used, 600 by others and one server program,
	// the larger of 500 and 400 is taken and the score is 40. m_sample_duration_ms is set by
	// get_system_capacity_score_bycpu_5(), which has to run first.
	const float duration_ms = static_cast<float>(m_sample_duration_ms);
	const float available = std::max(duration_ms / static_cast<float>(num_server_programs + 1),
	                                 duration_ms - other_ms);
	return std::min(100 * used_ms / available, 100.0f);
}

trovi_scores::score_pair trovi_scores::get_system_capacity_score_bycpu_5(
    trovi_delays_info *delays, uint32_t num_server_threads, thread_analyzer_info *program)
{
	const morv_machine_info *machine =
	    m_inspector != nullptr ? m_inspector->get_machine_info() : nullptr;
	if(machine == nullptr)
	{
		throw trovi_exception(
		    "no machine information. Scores calculator can't be initialized.");
	}
	if(m_sample_duration == 0)
	{
		m_sample_duration = m_analyzer.get_sample_duration();
		m_sample_duration_ms = static_cast<uint32_t>(m_sample_duration / 1000000);
	}
	const int32_t num_cpus = static_cast<int32_t>(machine->num_cpus);
	if(num_cpus <= 0)
	{
		return {-1, -1};
	}
	const std::vector<uint64_t> *cpu_times = nullptr;
	if(program != nullptr)
	{
		if(program->m_procinfo == nullptr || program->m_procinfo->m_cpu_time_ns.empty())
		{
			return {-1, -1};
		}
		cpu_times = &program->m_procinfo->m_cpu_time_ns;
	}

	const trovi_proc_stat &proc_stat = m_analyzer.proc_stat().m_proc_stat;
	const bool has_idle = m_analyzer.proc_stat().has_cpu_idle_data();
	const bool has_steal = m_analyzer.proc_stat().has_cpu_steal_data();
	const uint32_t num_server_programs = m_analyzer.programs().num_server_programs();
	const float duration_ms = static_cast<float>(m_sample_duration_ms);
	float total = 0;
	float total_stolen = 0;
	uint32_t counted = 0;
	for(uint32_t i = 0; i < static_cast<uint32_t>(num_cpus); ++i)
	{
		// CPUs missing from the delays or the scheduler's table had no
		// transaction time to score.
		if(i >= delays->m_percpu.size() || i >= m_sched->m_cpus.size())
		{
			continue;
		}
		const float ntr = static_cast<float>(std::min(delays->m_percpu[i].m_server_union_ns,
		                                              m_sample_duration)) /
		                  1000000;
		const cpustate2 &state = m_sched->m_cpus[i];
		uint64_t cpu = 0;
		if(cpu_times != nullptr)
		{
			// A program brings its own time per CPU, and a CPU beyond its list counts as unused.
			// For the whole system the time of all server threads is used.
			cpu = i < cpu_times->size() ? (*cpu_times)[i] : 0;
		}
		else
		{
			cpu = state.m_prev_server_ns;
		}
		const uint64_t interval = state.m_interval_ns;
		double idle_pct = 0;
		// The /proc/stat idle percentage is preferred and scaled to the interval; a CPU without
		// one falls back to the scheduler's own idle time.
		const int64_t idle = has_idle && figure_at(proc_stat.m_idle, i, &idle_pct)
		                         ? static_cast<int64_t>(idle_pct * interval / 100)
		                         : static_cast<int64_t>(state.m_prev_idle_ns);
		// Idle and CPU time can come from different sources and together exceed the interval,
		// hence the floor of 0. An interval of 1000 with 300 used and 25 percent idle leaves 450.
		const int64_t other = std::max<int64_t>(
		    static_cast<int64_t>(interval) - static_cast<int64_t>(cpu) - idle, 0);

		// Without transaction time, or without an interval to scale by, the
		// CPU counts for nothing.
		if(ntr == 0 || interval == 0)
		{
			continue;
		}
		// Scales from the measured interval to the nominal sample: 500 ms used in an interval of
		// 2000 ms become 250 ms of a 1000 ms sample.
		const float used =
		    duration_ms * static_cast<float>(cpu) / static_cast<float>(interval);
		const float other_ms =
		    duration_ms * static_cast<float>(other) / static_cast<float>(interval);
		const float score = calculate_score_5(ntr, used, other_ms, num_server_programs);
		total += score;
		++counted;

		double steal_pct = 0;
		if(has_steal && figure_at(proc_stat.m_steal, i, &steal_pct))
		{
			// Repeats the score with both times cut by the steal. With 1000 ms, 400 used, 500 by
			// others and one server program the score is 80; at 20 percent steal it is 320 of 600,
			// about 53.3, and the stolen share comes to about 33.3.
			const float left = static_cast<float>(100 - steal_pct);
			total_stolen += calculate_score_5(
			    ntr, used * left / 100, other_ms * left / 100, num_server_programs);
		}
		else
		{
			total_stolen += score;
		}
	}

	// The share of the score the steal took away; 0 of nothing.
	const auto stolen_share = [](float current, float after_steal)
	{ return current > 0 ? (current - after_steal) / current * 100 : 0.0f; };
	// More CPUs with transaction time than server threads gives no score, except for a single
	// thread: its scores are added up, since it ran on one CPU at a time, and capped at 100.
	// Scores of 30 and 45 give 75.
	if(counted > num_server_threads)
	{
		if(num_server_threads != 1)
		{
			return {-1, -1};
		}
		const float t = std::min(total, 100.0f);
		const float s = std::min(total_stolen, 100.0f);
		return {s, stolen_share(t, s)};
	}
	// Keeps the averages below from dividing by 0.
	if(counted == 0)
	{
		return {-1, -1};
	}
	// Averages just the counted CPUs: 80 and 40 give 60, however many CPUs were skipped.
	const float t = total / counted;
	const float s = total_stolen / counted;
	return {s, stolen_share(t, s)};
}

trovi_scores::score_pair trovi_scores::get_process_capacity_score(thread_analyzer_info *main_thread,
                                                                  trovi_delays_info *delays,
                                                                  uint32_t num_server_threads)
{
	// main_thread must not be null here, although the call itself would take null for the whole
	// system.
	score_pair result =
	    get_system_capacity_score_bycpu_5(delays, num_server_threads, main_thread);
	// A full accept queue says the program is at capacity, whatever its CPU use.
	const uint32_t queue_pct = main_thread->m_procinfo != nullptr
	                               ? main_thread->m_procinfo->m_connection_queue_usage_pct
	                               : 0;
	// Above 50 percent the queue usage can raise the score but not lower it: a score of 35 with
	// the queue at 80 becomes 80, and at 50 it stays 35. The stolen share is left alone, so it can
	// be -1 beside a score that came from the queue.
	if(queue_pct > 50)
	{
		result.first = std::max(result.first, static_cast<float>(queue_pct));
	}
	return result;
}
