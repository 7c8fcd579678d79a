// The analyzer's link to the statsite helper.
#include "statsd/statsite_link.h"

#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "posix_queue/posix_queue.h"
#include "records/analyzer_thread.h"
#include "security/security_config.h"
#include "statsd/statsd_emitter.h"
#include "statsd/statsite_config.h"
#include "statsd/statsite_proxy.h"

namespace
{
log_sink s_log(__FILE__, "");

// The sizes at which a statsd client's buffer may have cut the write.
void log_possible_truncation(uint32_t len)
{
	if(len == 2000 || len == 16000)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Possible statsd truncation (len = %u)", len);
	}
}
} // namespace

statsite_link::statsite_link(trovi *inspector)
    : m_inspector(inspector),
      m_statsd_emitter(std::make_shared<libvanalyzer::null_statsd_emitter>())
{
}

statsite_link::~statsite_link() = default;

void statsite_link::set_statsd_iofds(const std::pair<FILE *, FILE *> &iofds, bool forwarder,
                                     const std::string &forwarder_queue,
                                     long forwarder_queue_msg_size,
                                     const std::shared_ptr<metric_limits> &limits)
{
	m_statsite_proxy = std::make_shared<statsite_proxy>(iofds);
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Creating statsd_emitter, security_enabled:  %s",
	          libvanalyzer::security_config::instance().get_enabled() ? "true" : "false");
	m_statsd_emitter = libvanalyzer::statsd_emitter_factory::create(m_statsite_proxy, limits);
	m_use_statsite_forwarder = forwarder;
	if(forwarder)
	{
		m_statsite_forwarder_queue = std::make_unique<posix_queue>(
		    forwarder_queue, posix_queue::SEND, 1, forwarder_queue_msg_size);
	}
}

void statsite_link::inject_statsd_metric(const std::string &container_id, bool loopback,
                                         const char *data, uint32_t len)
{
	if(m_statsite_proxy == nullptr)
	{
		return;
	}
	log_possible_truncation(len);
	if(!container_id.empty())
	{
		m_statsite_proxy->send_container_metric(container_id, data, len);
	}
	else if(m_statsd_capture_localhost || !loopback ||
	        libvanalyzer::statsite_config::instance().use_host_statsd())
	{
		m_statsite_proxy->send_metric(data, len);
	}
}

void statsite_link::add_to_agent_statsd_cache(const std::string &line)
{
	// The first line stored for a metric name stays.
	m_agent_statsd_cache.insert(line.substr(0, line.find(':')), line);
}

void statsite_link::send_compliance_statsd(
    const google::protobuf::RepeatedPtrField<std::string> &statsd_lines)
{
	for(const std::string &line : statsd_lines)
	{
		add_to_agent_statsd_cache(line);
	}
}

void statsite_link::inject_cached_agent_statsd_metrics()
{
	if(!has_statsite_proxy())
	{
		return;
	}
	const std::string &container_id = get_agent_container_id();
	m_agent_statsd_cache.visit(
	    [&](const std::pair<const std::string, std::string> &entry)
	    {
		    inject_statsd_metric(container_id, true, entry.second.data(),
		                         static_cast<uint32_t>(entry.second.size()));
	    });
}

const std::string &statsite_link::get_agent_container_id()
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
