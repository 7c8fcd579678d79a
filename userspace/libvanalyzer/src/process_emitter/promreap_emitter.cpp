/*
 * Exports Prometheus results for one process at a time and records how many metrics were sent and
 * seen in total. Both emitters choose the destination through to_target and finish in
 * write_counts, which also runs when nothing was exported. The first works pid by pid; the second
 * exports everything with the agent's own program.
 */
#include "process_emitter/promreap_emitter.h"

#include "discovery/prom_emitter.h"
#include "limits/metric_forwarding_configuration.h"
#include "platform/agent_platform.h"
#include "prom_helper.h"
#include "promreap.h"
#include "records/trovi_procinfo.h"
#include "tavrix.pb.h"
#include "threads/trovi_threadinfo.h"

namespace
{
// A negative limit becomes 0; cast directly, -1 would turn into 4294967295, in effect no limit.
uint32_t prometheus_limit()
{
	const int limit = metric_forwarding_configuration::s_instance.get_prometheus_limit();
	return limit > 0 ? static_cast<uint32_t>(limit) : 0;
}

int own_pid()
{
	return tvagent::get_agent_platform()->getpid();
}

/**
 * Calls export_to with the message the results go to: the sample itself
 * for the newer protocol, else the process's ten-second or plain target.
 */
template <typename function>
void to_target(tavrixproto::process &process, tavrixproto::metrics &metrics,
               const function &export_to)
{
	// The targets have different message types, so export_to must be a generic callable. Only the
	// chosen branch calls its mutable accessor, which would otherwise create an empty submessage.
	if(prom_helper::c_export_fastproto->get_value())
	{
		export_to(&metrics);
	}
	else if(prom_helper::flush_10s_enabled())
	{
		export_to(process.mutable_protos()->mutable_prom_info());
	}
	else
	{
		export_to(process.mutable_protos()->mutable_prometheus());
	}
}

void write_counts(bool emit_counters, tavrixproto::process &process, trovi_threadinfo &tinfo,
                  metric_counts &counts, uint32_t sent, uint32_t total)
{
	if(emit_counters)
	{
		tavrixproto::resource_categories *resources = process.mutable_resource_counters();
		resources->set_prometheus_sent(sent);
		resources->set_prometheus_total(total);
		if(!tinfo.m_container_id.empty())
		{
			add_metric_counts(counts, tinfo.m_container_id, sent, total);
		}
	}
	// Outside the condition on purpose of the sums: the host-wide entry grows even when
	// per-process counters are off, while the container's entry does not.
	add_metric_counts(counts, "", sent, total);
}
} // namespace

// The allowance starts at the full limit and belongs to the object, not to a single emit call.
promreap_emitter::promreap_emitter(const prometheus_conf &conf,
                                   const std::shared_ptr<promreap> &client, metric_counts &counts,
                                   uint64_t flush_time)
    : m_conf(conf), m_client(client), m_remaining(prometheus_limit()), m_counts(counts),
      m_flush_time(flush_time)
{
}

uint32_t promreap_emitter::emit(trovi_procinfo &procinfo, trovi_threadinfo &tinfo,
                                tavrixproto::process &process, tavrixproto::metrics &metrics)
{
	uint32_t sent = 0;
	uint32_t filtered = 0;
	uint32_t total = 0;
	const auto export_pid = [&](int pid)
	{
		to_target(process, metrics,
		          [&](auto *target)
		          {
			          // Added up because one program can export for several pids, and for pid 0 as
			          // well.
			          sent += m_client->pid_to_protobuf(pid, target, m_remaining,
			                                            prometheus_limit(), &filtered,
			                                            &total, false);
		          });
	};
	if(prom_helper::c_use_promreap.get_value())
	{
		const int self = own_pid();
		for(const int64_t pid : procinfo.m_program_pids)
		{
			if(m_client->pid_has_jobs(static_cast<int>(pid)))
			{
				export_pid(static_cast<int>(pid));
			}
			// The jobs kept under 0 belong to no local process: the agent's own program
			// takes them.
			if(pid == self)
			{
				export_pid(0);
			}
		}
	}
	// Runs even when promreap is switched off or no pid has jobs; the counts are then zero.
	write_counts(m_client->emit_counters(), process, tinfo, m_counts, sent, total);
	m_sent += sent;
	m_filtered += filtered;
	m_total += total;
	return total;
}

promreap_v2_emitter::promreap_v2_emitter(const std::shared_ptr<prom_emitter> &emitter,
                                         metric_counts &counts, uint64_t flush_ts)
    : m_emitter(emitter), m_counts(counts), m_flush_ts(flush_ts)
{
}

void promreap_v2_emitter::emit(trovi_procinfo &procinfo, trovi_threadinfo &tinfo,
                               tavrixproto::process &process, tavrixproto::metrics &metrics)
{
	uint32_t sent = 0;
	uint32_t total = 0;
	// The export takes no pid, so it is tied to the one program holding the agent's process;
	// otherwise each program would repeat it. The others record zeros.
	if(procinfo.m_program_pids.count(own_pid()) != 0)
	{
		to_target(process, metrics,
		          [&](auto *target)
		          {
			          const prom_emitter::emitter_stats stats =
			              m_emitter->to_protobuf(target, m_flush_ts);
			          sent = stats.sent;
			          total = stats.total;
		          });
	}
	write_counts(m_emitter->emit_counters(), process, tinfo, m_counts, sent, total);
}
