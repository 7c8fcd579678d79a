// The analyzer's statsd side: statsd writes and the agent's own statsd
// lines go to statsite, and the grivets' metrics arrive.
#include "analyzer/trovi_analyzer.h"

#include "inspector/statsd_metric.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "posix_queue/posix_queue.h"
#include "records/analyzer_thread.h"
#include "security/security_config.h"
#include "statsd/statsd_emitter.h"
#include "statsd/statsite_link.h"
#include "statsd/statsite_proxy.h"
#include "tavrix.pb.h"

namespace
{
log_sink s_log(__FILE__, "");
} // namespace

void trovi_analyzer::add_grivet_metric(statsd_metric *metric)
{
	m_grivet_scripts.add_grivet_metric(*metric);
}

tvagent::compliance_statsd_destination &trovi_analyzer::compliance_statsd()
{
	return *m_statsite;
}

void trovi_analyzer::set_statsd_iofds(const std::pair<FILE *, FILE *> &iofds, bool forwarder)
{
	set_statsd_iofds(iofds, forwarder, "/vxc_statsite_forwarder_in",
	                 posix_queue::DEFAULT_MAX_MSG_SIZE);
}

void trovi_analyzer::set_statsd_iofds(const std::pair<FILE *, FILE *> &iofds, bool forwarder,
                                      const std::string &forwarder_queue,
                                      long forwarder_queue_msg_size)
{
	m_statsite->open_channel(iofds);
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Creating statsd_emitter, security_enabled:  %s",
	          libvanalyzer::security_config::instance().get_enabled() ? "true" : "false");
	m_statsd_emitter =
	    libvanalyzer::statsd_emitter_factory::create(m_statsite->proxy(), m_metric_limits);
	m_statsite->open_forwarder(forwarder, forwarder_queue, forwarder_queue_msg_size);
}

bool trovi_analyzer::has_statsite_proxy() const
{
	return m_statsite->proxy() != nullptr;
}

void trovi_analyzer::inject_statsd_metric(const std::string &container_id, bool loopback,
                                          const char *data, uint32_t len)
{
	m_statsite->inject_statsd_metric(container_id, loopback, data, len);
}

void trovi_analyzer::add_to_agent_statsd_cache(const std::string &line)
{
	m_statsite->add_to_agent_statsd_cache(line);
}

void trovi_analyzer::inject_cached_agent_statsd_metrics()
{
	if(!has_statsite_proxy())
	{
		return;
	}
	m_statsite->inject_cached_agent_statsd_metrics(get_agent_container_id());
}

const std::string &trovi_analyzer::get_agent_container_id()
{
	if(m_agent_container_id.empty() && m_inspector != nullptr)
	{
		std::shared_ptr<trovi_threadinfo> thread =
		    m_inspector->get_thread_ref(m_inspector->m_self_pid, false, true, false);
		if(auto *own = dynamic_cast<thread_analyzer_info *>(thread.get()))
		{
			m_agent_container_id = own->m_container_id;
		}
	}
	return m_agent_container_id;
}
