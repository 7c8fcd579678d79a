#include "helper_polls/helper_polls.h"

#include "capture/morv_handle_state.h"
#include "config/type_config.h"
#include "discovery/promreap_manager.h"
#include "discovery/scrape_mgr.h"
#include "features/feature_manager.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "mounted_fs/mounted_fs_usage.h"
#include "orchestrators/swarm_poll.h"
#include "promreap.h"
#include "statsd/statsd_emitter.h"
#include "statsd/statsite_link.h"
#include "tracing/tracer_emitter.h"

namespace
{
log_sink s_log(__FILE__, "");

type_config<bool> c_swarm_enabled(true, "set to enable swarm", "swarm_enabled", "", "");
} // namespace

void helper_polls::refresh_proclist(const tracer_emitter &span)
{
	tracer_emitter proclist_span("refresh_proclist", span);
	m_proclist_runner.run(
	    [this]()
	    {
		    s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Refreshing proclist");
		    morv_refresh_proc_table(m_inspector->m_capture);
	    },
	    m_prev_flush_time_ns);
}

void helper_polls::poll_helpers(uint64_t ts, const tracer_emitter &span)
{
	if(feature_manager::instance().get_enabled(CORVELL) && c_swarm_enabled.get_value())
	{
		m_swarm_poll->poll_swarm_state(span);
	}
	if(m_promreap != nullptr)
	{
		m_promreap->next(ts);
	}
	if(m_promreap_manager != nullptr && m_promreap_manager->m_scrape_mgr != nullptr)
	{
		m_promreap_manager->m_scrape_mgr->next(ts);
	}
	tracer_emitter statsd_span("get_statsd", span);
	m_statsite->inject_cached_agent_statsd_metrics();
	m_statsite->statsd_emitter()->fetch_metrics(m_prev_flush_time_ns);
	m_fs_usage->receive();
}
