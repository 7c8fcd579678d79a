// The analyzer's statsd and grivet side: statsd writes and the agent's own
// statsd lines go to statsite, grivet scripts are set up and driven, and
// the metrics they push at the end of a sample are written into it.
#include "analyzer/trovi_analyzer.h"

#include "config/type_config.h"
#include "grivet/grivet_dirs.h"
#include "grivet/trovi_grivet.h"
#include "grivet/trovi_grivet_details.h"
#include "inspector/statsd_metric.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "posix_queue/posix_queue.h"
#include "records/analyzer_thread.h"
#include "security/security_config.h"
#include "statsd/statsd_emitter.h"
#include "statsd/statsite_link.h"
#include "statsd/statsite_proxy.h"
#include "tavrix.pb.h"
#include "trovi_exception.h"
#include "utils/trovi_strings.h"

#include <cstdlib>

namespace
{
log_sink s_log(__FILE__, "");

const auto c_grivet_install_dir =
    type_config_builder<std::string>("/usr/share/velmor/grivets",
                                     "default install directory for grivets", "grivet",
                                     "install_dir", "")
        .build();

// At most this many grivet metrics go into one sample.
constexpr size_t c_max_grivet_metrics = 300;

// Runs one hook on every grivet; one that throws is logged, deleted and
// taken out, and the walk goes on with the next.
template <typename hook> void run_start_hook(std::vector<trovi_grivet *> &grivets, const hook &call)
{
	for(auto it = grivets.begin(); it != grivets.end();)
	{
		try
		{
			call(**it);
			++it;
			continue;
		}
		catch(const trovi_exception &e)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "unable to start grivet %s: %s", (*it)->get_filename().c_str(),
			          e.what());
		}
		catch(...)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "unable to start grivet %s: unknown error",
			          (*it)->get_filename().c_str());
		}
		delete *it;
		it = grivets.erase(it);
	}
}
} // namespace

void trovi_analyzer::add_grivet_metric(statsd_metric *metric)
{
	m_grivet_metrics.push_back(*metric);
}

void trovi_analyzer::send_compliance_statsd(
    const google::protobuf::RepeatedPtrField<std::string> &statsd_lines)
{
	for(const std::string &line : statsd_lines)
	{
		add_to_agent_statsd_cache(line);
	}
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

void trovi_analyzer::add_grivet_dirs()
{
	grivet_add_dir(m_root_dir + "/share/grivets", false);
	grivet_add_dir(c_grivet_install_dir->get_value(), false);
	// Each part goes in front, so the last part ends up first.
	if(const char *dirs = tvagent::get_agent_platform()->getenv("VELMOR_GRIVET_DIR"))
	{
		for(const std::string &dir : trovi_split(dirs, ';'))
		{
			grivet_add_dir(dir, true);
		}
	}
}

void trovi_analyzer::add_grivet(const trovi_grivet_details &details)
{
	try
	{
		auto grivet = std::make_unique<trovi_grivet>(m_inspector, details.m_name, true);
		grivet->set_args(std::vector<std::pair<std::string, std::string>>(
		    details.m_args.begin(), details.m_args.end()));
		add_grivet(grivet.release());
	}
	catch(const trovi_exception &e)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "unable to start grivet %s: %s",
		          details.m_name.c_str(), e.what());
	}
	catch(...)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "unable to start grivet %s: unknown error", details.m_name.c_str());
	}
}

void trovi_analyzer::add_grivet(trovi_grivet *grivet)
{
	m_grivets.push_back(grivet);
	m_run_grivets = true;
	update_intake_steps();
}

void trovi_analyzer::initialize_grivets()
{
	run_start_hook(m_grivets, [](trovi_grivet &grivet) { grivet.on_init(); });
}

void trovi_analyzer::grivets_on_capture_start()
{
	run_start_hook(m_grivets, [](trovi_grivet &grivet) { grivet.on_capture_start(); });
}

void trovi_analyzer::grivets_on_capture_end()
{
	for(trovi_grivet *grivet : m_grivets)
	{
		grivet->on_capture_end();
	}
}

void trovi_analyzer::grivets_do_timeout(trovi_evt *evt)
{
	for(trovi_grivet *grivet : m_grivets)
	{
		grivet->do_timeout(evt);
	}
}

void trovi_analyzer::emit_grivet_metrics()
{
	// Only what the end-of-sample hooks push reaches the sample.
	m_grivet_metrics.clear();
	for(trovi_grivet *grivet : m_grivets)
	{
		grivet->do_end_of_sample();
	}
	if(m_grivet_metrics.empty())
	{
		return;
	}
	tavrixproto::statsd_info *statsd = m_metrics->mutable_protos()->mutable_statsd();
	size_t added = 0;
	for(const statsd_metric &metric : m_grivet_metrics)
	{
		if(added == c_max_grivet_metrics)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "statsd metrics limit reached, skipping remaining ones");
			break;
		}
		metric.to_protobuf(statsd->add_statsd_metrics());
		++added;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Added %d grivet metrics",
	          static_cast<int>(added));
}
