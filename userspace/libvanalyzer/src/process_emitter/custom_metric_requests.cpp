// The probes of a live main thread and the requests for the next round of
// custom metrics.
#include "process_emitter/custom_metric_requests.h"

#include "inspector/trovi.h"
#include "jmx/jmx_proxy.h"
#include "jmx/jmx_state.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "process_emitter/app_checks_proxy_interface.h"
#include "process_emitter/custom_metric_targets.h"
#include "procfs/procfs_parser.h"
#include "prom_helper.h"
#include "promreap.h"
#include "records/analyzer_thread.h"
#include "rules/prometheus.h"
#include "settings/app_check.h"
#include "settings/config.h"
#include "threads/trovi_thread_manager.h"
#include "tracing/tracer_emitter.h"

namespace
{
// Takes the warning about the agent's own missing thread record, while s_agg_log below takes the
// per-process debug lines under the component name "aggregation".
log_sink s_log(__FILE__, "");
log_sink s_agg_log(__FILE__, "aggregation");

constexpr uint64_t c_ns_per_s = 1000000000ULL;
} // namespace

custom_metric_requests::custom_metric_requests(links links)
    : m_inspector(links.inspector), m_prev_flush_time_ns(links.prev_flush_time_ns),
      m_configuration(links.configuration), m_procfs_parser(links.procfs_parser), m_jmx(links.jmx),
      m_metric_targets(links.metric_targets), m_app_checks_proxy(links.app_checks_proxy),
      m_promreap(links.prom)
{
}

// Runs once for a main thread and fills three lists that send_metric_requests later consumes. What
// the process needs is collected on tinfo itself, while marks that must hold for the whole
// program, such as m_has_custom_metrics, go on representative.
void custom_metric_requests::probe_process(thread_analyzer_info *tinfo,
                                           thread_analyzer_info *representative,
                                           std::vector<thread_analyzer_info *> &java_processes,
                                           std::vector<app_process> &app_processes,
                                           std::vector<prom_process> &prom_processes)
{
	// Whole seconds of the previous flush, rounded down: 12,900,000,000 ns gives 12. The same
	// second is used for every currency test in this probe.
	const uint64_t now_s = m_prev_flush_time_ns / 1000000000ULL;
	tinfo->scan_listening_ports(m_configuration->get_procfs_scan_procs().count(tinfo->m_comm) !=
	                            0);
	if(m_jmx->m_jmx_proxy && jmx_state::is_java_process(tinfo->m_comm))
	{
		// The root is read once per process and remembered through m_root_read. While the procfs
		// parser is still null the flag stays false, so a later probe tries again; the process
		// joins the Java list either way.
		if(!tinfo->m_root_read && m_procfs_parser)
		{
			tinfo->m_root = m_procfs_parser->read_proc_root(tinfo->m_pid);
			tinfo->m_root_read = true;
		}
		java_processes.push_back(tinfo);
	}
	const bool service_discovery = prom_helper::c_prom_service_discovery.get_value();
	// Results already held for any process of the program mark the representative.
	// emit_processes_deprecated looks at this mark when it brings back programs that the top lists
	// left out.
	if(!service_discovery && m_promreap &&
	   m_promreap->pid_has_metrics(static_cast<int>(tinfo->m_pid)))
	{
		representative->m_has_custom_metrics = true;
	}
	if(m_app_checks_proxy)
	{
		if(m_app_checks_proxy->pid_has_metrics(static_cast<int>(tinfo->m_pid)))
		{
			representative->m_has_custom_metrics = true;
		}
		// Matching is done once per thread record, because walking the check lists on each probe
		// would repeat work with the same lists.
		if(!tinfo->m_app_checks_matched)
		{
			// The process's own configuration comes first. If it yields even one check, the global
			// list is not consulted, so a process with one matching check of its own gets none of
			// the global ones.
			m_metric_targets->match_checks_list(
			    tinfo, representative, tinfo->get_proc_config()->m_app_checks, "env");
			if(tinfo->m_app_checks_found.empty())
			{
				m_metric_targets->match_checks_list(tinfo, representative,
				                                    m_metric_targets->m_app_checks,
				                                    "global list");
			}
			// Set even when nothing matched, so a process without checks does not go through both
			// lists again at its next probe.
			tinfo->m_app_checks_matched = true;
			s_agg_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			              "Initialized app check procs for %ld, size %ld",
			              static_cast<long>(tinfo->m_tid),
			              static_cast<long>(tinfo->m_app_checks_found.size()));
		}
		// Matching happens once, but this loop runs on each probe: a check is requested again only
		// when its last results are no longer current. With two checks found and one still
		// current, one entry is added to app_processes.
		for(const app_process &found : tinfo->m_app_checks_found)
		{
			if(m_app_checks_proxy->app_metrics_current(found.pid(), now_s,
			                                           found.check().name()))
			{
				s_agg_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				              "App metrics for %ld,%s are still good",
				              static_cast<long>(found.pid()),
				              found.check().name().c_str());
			}
			else
			{
				app_processes.push_back(found);
			}
		}
	}
	// The currency question is asked per process before matching, so a process whose scraped
	// results are still good adds no target this round.
	if(!service_discovery &&
	   m_metric_targets->collect_prometheus_metrics_for_pid(tinfo->m_pid, now_s))
	{
		m_metric_targets->match_prom_checks(tinfo, representative, prom_processes, false);
	}
}

// Called after the probes have filled the lists. The order inside matters: local Prometheus
// targets are filtered first, the remote targets of the agent's own process are appended next, and
// the finished list is sent last.
void custom_metric_requests::send_metric_requests(
    const tracer_emitter &span, const std::vector<thread_analyzer_info *> &java_processes,
    const std::vector<app_process> &app_processes, std::vector<prom_process> &prom_processes)
{
	const uint64_t now_s = m_prev_flush_time_ns / c_ns_per_s;
	// Java requests go out only in seconds divisible by the sampling interval: with an interval of
	// 5, second 100 sends and second 101 does not. An empty list sends nothing.
	if(m_jmx->m_jmx_proxy && now_s % m_jmx->m_jmx_sampling == 0 && !java_processes.empty())
	{
		tracer_emitter jmx_span("send_jmx", span);
		m_jmx->m_jmx_proxy->send_get_metrics(java_processes);
	}
	if(m_app_checks_proxy && !prom_processes.empty())
	{
		tracer_emitter app_span("app_checks", span);
		tracer_emitter filter_span("prom_filter_procs", app_span);
		// The lock object lives to the end of this block, so the runner's receiving side cannot
		// change the results while the filter reads them. Keep the block short, and do not move
		// the sends below into it.
		const auto results = m_app_checks_proxy->get_results().lock();
		prometheus_conf::filter_prom_procs(prom_processes,
		                                   m_inspector->m_thread_manager->m_threadtable,
		                                   *results, m_prev_flush_time_ns);
	}

	// Remote targets belong to no local process, so they are matched against the agent's own
	// record. They are added after the filter above and therefore do not pass through it.
	const int own_pid = tvagent::get_agent_platform()->getpid();
	thread_analyzer_info *own = find_thread_analyzer_info(m_inspector, own_pid);
	if(own != nullptr)
	{
		tracer_emitter remote_span("remote_prom_checks", span);
		if(!prom_helper::c_prom_service_discovery.get_value() &&
		   m_metric_targets->collect_prometheus_metrics_for_pid(
		       static_cast<uint64_t>(own_pid), now_s))
		{
			// Falls back to the agent's own record when its main thread has no analyzer record, so
			// match_prom_checks gets a representative that is not null.
			auto *own_main = analyzer_record(own->get_main_thread());
			m_metric_targets->match_prom_checks(
			    own, own_main != nullptr ? own_main : own, prom_processes, true);
		}
	}
	else
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Couldn't find threadinfo for our pid %d", own_pid);
	}

	if(prom_helper::c_use_promreap.get_value() && m_promreap)
	{
		// Sent even when the list is empty, so promreap also hears of a round without targets.
		m_promreap->sendconfig(prom_processes);
		if(!app_processes.empty() && m_app_checks_proxy)
		{
			// Prometheus targets have already gone to promreap, so the proxy gets an empty target
			// list here; passing them again would have them requested twice.
			m_app_checks_proxy->send_get_metrics_cmd(app_processes, {},
			                                         m_metric_targets->m_prom_conf);
		}
	}
	else if(m_app_checks_proxy && (!app_processes.empty() || !prom_processes.empty()))
	{
		// Without promreap the proxy carries both kinds in one command, and one non-empty list is
		// enough to send it.
		tracer_emitter send_span("send_get_metrics_cmd", span);
		m_app_checks_proxy->send_get_metrics_cmd(app_processes, prom_processes,
		                                         m_metric_targets->m_prom_conf);
	}
}
