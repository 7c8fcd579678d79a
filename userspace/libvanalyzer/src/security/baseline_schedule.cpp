// The baseliner's start, emission schedule and re-enabling after a pause.
#include "security/baseline_schedule.h"

#include "config/type_config.h"
#include "event/trovi_evt.h"
#include "internal_metrics/internal_metrics.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "security/baseliner.h"
#include "settings/analyzer_core_settings.h"
#include "tracing/tracer_emitter.h"

#include <cstdlib>
#include <ctime>

namespace
{
log_sink s_log(__FILE__, "");

type_config<bool> c_baseliner_randomize_start(true, "", "pelvobaseline", "randomize_start", "");
type_config<uint64_t> c_baseliner_autodisable_interval_ns(
    1800000000000ull,
    "time after which we should try to re-enable the pelvo baseliner that has been previously "
    "disabled for performance reasons",
    "pelvobaseline", "autodisable_interval", "");

constexpr uint64_t c_ns_per_s = 1000000000ull;

uint64_t wall_clock_ns()
{
	return tvagent::get_agent_platform()->realtime_ns();
}
} // namespace

baseline_schedule::baseline_schedule(const std::unique_ptr<trovi_baseliner> &baseliner,
                                     const uint64_t &sampling_ratio,
                                     const std::shared_ptr<internal_metrics> &internal_metrics)
    : m_baseliner(baseliner), m_sampling_ratio(sampling_ratio), m_internal_metrics(internal_metrics)
{
}

void baseline_schedule::start_baseliner()
{
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "init secure_profiling (baselining)");
	m_baseliner->init();
	if(!c_baseliner_randomize_start.get_value())
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "starting secure_profiling (baselining) without randomized start time");
		m_baseliner->start_baseline_calculation();
		return;
	}
	srand(time(nullptr));
	const uint64_t interval_s = c_baseliner_report_interval.get_value() / 1000000000ULL;
	const uint64_t delay_s = baseliner_start_delay_s(rand(), interval_s);
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "secure_profiling (baselining) randomize start time in %lld sec",
	          static_cast<long long>(delay_s));
	m_baseliner->set_baseline_runtime_enable_start_time(wall_clock_ns() +
	                                                    delay_s * 1000000000ULL);
}

uint64_t baseline_schedule::baseliner_start_delay_s(uint64_t draw, uint64_t interval_s)
{
	// A report interval below a second leaves nothing to draw from.
	return interval_s == 0 ? 1 : draw % interval_s + 1;
}

void baseline_schedule::on_baseliner_disabled()
{
	m_baseliner_disable_time = wall_clock_ns();
}

void baseline_schedule::emit_baseline(trovi_evt *evt, bool is_eof, const tracer_emitter &parent)
{
	tracer_emitter span("secure_profiling", parent);
	bool emitted = false;
	if(m_baseliner->is_baseline_runtime_enabled())
	{
		if(is_eof)
		{
			m_baseliner->emit_as_protobuf(0);
		}
		else if(evt != nullptr &&
		        evt->get_ts() >
		            m_baseliner_disable_time + c_baseliner_report_interval.get_value())
		{
			// The first due call only starts the clock of the emissions.
			if(m_baseliner_disable_time != 0)
			{
				const tvagent::agent_platform *platform =
				    tvagent::get_agent_platform();
				const uint64_t start = platform->monotonic_ns();
				m_baseliner->emit_as_protobuf(evt->get_ts());
				const int64_t took_ms = static_cast<int64_t>(
				    (platform->monotonic_ns() - start) / 1000000);
				if(m_internal_metrics)
				{
					m_internal_metrics->set_counter(
					    "tvagent.secure_profiling.emit.ms", took_ms);
				}
				m_baseliner->flush(evt->get_ts());
				emitted = true;
			}
			m_baseliner_disable_time = evt->get_ts();
		}
	}
	else if(m_baseliner->should_start_baseline_calculation())
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "starting secure_profiling (baselining)");
		m_baseliner->start_baseline_calculation();
	}
	else if(m_baseliner->is_baseline_runtime_start_init())
	{
		// Switched off for load: it stays off while the ratio is too high.
		if(m_sampling_ratio > c_baseliner_max_sampling_ratio.get_value())
		{
			if(evt != nullptr)
			{
				m_baseliner_disable_time = evt->get_ts();
			}
		}
		else if(evt != nullptr &&
		        evt->get_ts() > m_baseliner_disable_time +
		                            c_baseliner_autodisable_interval_ns.get_value())
		{
			s_log.log(
			    Poco::Message::PRIO_INFORMATION, __LINE__,
			    "enabling secure_profiling (baselining) creation after a %llus pause",
			    static_cast<unsigned long long>(
			        c_baseliner_autodisable_interval_ns.get_value() / c_ns_per_s));
			m_baseliner->clear_tables();
			m_baseliner->enable_baseline_calculation();
			m_baseliner_disable_time = evt->get_ts();
			m_baseliner->load_tables(evt->get_ts());
		}
	}
	if(m_internal_metrics)
	{
		m_internal_metrics->set_counter(
		    "tvagent.secure_profiling.baseliner_runtime_enabled",
		    m_baseliner->is_baseline_runtime_enabled() ? 1 : 0);
		if(!emitted)
		{
			m_internal_metrics->set_counter("tvagent.secure_profiling.n_sent_protobufs",
			                                0);
			m_internal_metrics->set_counter("tvagent.secure_profiling.fl.ms", 0);
			m_internal_metrics->set_counter("tvagent.secure_profiling.emit.ms", 0);
		}
	}
}
