// Every address written to a log has its credentials hidden.
#include "orchestrators/mesos_integration.h"

#include "http/trovi_curl.h"
#include "inspector/trovi.h"
#include "internal_metrics/internal_metrics.h"
#include "logging/log_sink.h"
#include "mesos/mesos.h"
#include "mesos/mesos_proto.h"
#include "net/trovi_network_interfaces.h"
#include "orchestrators/mesos_version_reply.h"
#include "records/analyzer_thread.h"
#include "settings/config.h"
#include "tavrix.pb.h"
#include "timing/analyzer_clock.h"
#include "trovi_exception.h"
#include "uri/uri.h"

#include <exception>
#include <string>

namespace
{
log_sink s_log(__FILE__, "");

constexpr uint64_t c_mesos_reset_holdoff_ns = 10000000000ull;
constexpr time_t c_mesos_refresh_s = 10;
constexpr long c_probe_timeout_ms = 500;
constexpr const char *c_mesos_detected_metric = "tvagent.analyzer.mesos.detected";
// Addresses in free text (exception and client messages) with their credentials hidden.
constexpr credential_mask c_free_text_mask = {"***:***", false, true};

std::string shown(const std::string &address)
{
	return uri::hide_credentials(address);
}

/** The body of one GET, or empty; the verification of https peers stays on. */
std::string fetch_version(const uri &url, long timeout_ms, bool report_errors)
{
	trovi_curl client(url, timeout_ms);
	client.set_max_body(mesos_version_reply::MAX_BODY_SIZE);
	return client.get_data(report_errors);
}
} // namespace

mesos_integration::mesos_integration(trovi *inspector, trovi_configuration &configuration,
                                     std::shared_ptr<internal_metrics> metrics,
                                     const uint64_t &prev_flush_time_ns,
                                     main_thread_lookup main_thread)
    : m_inspector(inspector), m_configuration(configuration),
      m_internal_metrics(std::move(metrics)), m_prev_flush_time_ns(prev_flush_time_ns),
      m_main_thread(std::move(main_thread))
{
}

mesos_integration::~mesos_integration() = default;

void mesos_integration::emit_mesos(tavrixproto::metrics &sample)
{
	try
	{
		const std::string state_uri = m_configuration.get_mesos_state_uri();
		if(!state_uri.empty())
		{
			const uri address(state_uri);
			if(static_cast<uint32_t>(address.get_port()) != m_mesos_master_port)
			{
				if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "Mesos uri %s is for slave, not performing "
					          "further queries",
					          address.to_string(false).c_str());
				}
				return;
			}
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Emitting Mesos ...");
			if(!m_mesos)
			{
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "Connecting to Mesos API server at [" +
				              address.to_string(false) + "] ...");
				get_mesos(state_uri);
			}
			else if(!m_mesos->is_alive())
			{
				s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
				          "Existing Mesos connection error detected (not alive). "
				          "Trying to "
				          "reconnect ...");
				get_mesos(state_uri);
			}
			if(m_mesos)
			{
				if(m_mesos->is_alive())
				{
					get_mesos_data(sample);
				}
				if(!m_mesos->is_alive())
				{
					s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
					          "Existing Mesos connection error detected (not "
					          "alive). Trying "
					          "to reconnect ...");
					get_mesos(state_uri);
					if(m_mesos && m_mesos->is_alive())
					{
						s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
						          "Mesos connection re-established.");
						get_mesos_data(sample);
					}
					else
					{
						reset_mesos("Mesos connection attempt failed. Will "
						            "retry in next cycle.");
					}
				}
			}
			if(!m_mesos)
			{
				reset_mesos("Mesos connection not established.");
			}
		}
		else if(m_configuration.get_mesos_autodetect_enabled() &&
		        m_prev_flush_time_ns > m_last_mesos_reset_ns + c_mesos_reset_holdoff_ns)
		{
			detect_mesos(nullptr);
		}
		if(m_mesos && m_mesos->is_alive() && m_internal_metrics)
		{
			m_internal_metrics->set_counter(c_mesos_detected_metric, 1);
		}
	}
	catch(const std::exception &e)
	{
		reset_mesos(std::string("Error fetching Mesos state: ") + e.what());
	}
}

std::string mesos_integration::detect_mesos(thread_analyzer_info *process)
{
	std::string state_uri = m_configuration.get_mesos_state_uri();
	if(m_mesos)
	{
		return state_uri;
	}
	if(!m_configuration.get_mesos_state_original_uri().empty() ||
	   !m_configuration.get_mesos_autodetect_enabled())
	{
		return state_uri;
	}
	if(process == nullptr)
	{
		process = m_main_thread(m_mesos_master_pid);
		if(process == nullptr)
		{
			process = m_main_thread(m_mesos_slave_pid);
		}
		if(process == nullptr)
		{
			return state_uri;
		}
	}
	const uint32_t port = get_mesos_api_server_port(process);
	if(port != 0)
	{
		detect_mesos(state_uri, port);
	}
	return state_uri;
}

std::string &mesos_integration::detect_mesos(std::string &mesos_uri, uint32_t port)
{
	if(m_mesos)
	{
		return mesos_uri;
	}
	const std::string protocol =
	    m_configuration.get_dcos_enterprise_credentials().first.empty() ? "http" : "https";
	mesos_uri = detect_local_server(protocol, port, &mesos_integration::check_mesos_server);
	if(!mesos_uri.empty())
	{
		m_configuration.set_mesos_state_uri(mesos_uri);
		if(port == m_mesos_master_port)
		{
			const std::string shown_uri = shown(mesos_uri);
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Mesos API server set to: " + shown_uri);
			m_configuration.set_mesos_follow_leader(true);
			if(m_configuration.get_marathon_uris().empty())
			{
				m_configuration.set_marathon_follow_leader(true);
			}
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Mesos API server failover discovery enabled for: " + shown_uri);
		}
	}
	else if(m_mesos_present && analyzer_clock::due(orchestrator_log_times::s_mesos_not_found,
	                                               m_mesos_not_found_log_interval_s))
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Mesos API server not found.");
	}
	return mesos_uri;
}

std::string mesos_integration::detect_local_server(const std::string &protocol, uint32_t port,
                                                   server_check_func_t check_func)
{
	if(m_inspector == nullptr || m_inspector->get_ifaddr_list() == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Local server detection failed.");
		return "";
	}
	for(const trovi_ipv4_ifinfo &iface : *m_inspector->get_ifaddr_list()->get_ipv4_list())
	{
		std::string candidate =
		    protocol + "://" + iface.address() + ":" + std::to_string(port);
		if((this->*check_func)(candidate))
		{
			return candidate;
		}
	}
	return "";
}

bool mesos_integration::check_mesos_server(std::string &mesos_url)
{
	uri url(mesos_url);
	url.set_path(mesos::default_version_api);
	if(s_log.is_enabled(Poco::Message::PRIO_TRACE))
	{
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
		          "Preparing to detect Mesos at [" + url.to_string(false) + "] ...");
	}
	// The probe goes to every local address, perhaps over http: it carries no
	// credentials (the settings add them to the address it stores).
	const mesos_version_reply reply =
	    mesos_version_reply::read(fetch_version(url, c_probe_timeout_ms, false));
	if(!reply.is_json)
	{
		return false;
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "Detecting Mesos at [" + url.to_string(false) + "]");
	if(!reply.is_mesos())
	{
		return false;
	}
	url.set_path(mesos::default_state_api);
	mesos_url = url.to_string(true);
	m_configuration.set_mesos_state_uri(mesos_url);
	return true;
}

uint32_t mesos_integration::get_mesos_api_server_port(thread_analyzer_info *process) const
{
	if(process == nullptr)
	{
		return 0;
	}
	const std::string &exe = process->get_exe();
	if(exe.find("mesos-master") != std::string::npos)
	{
		return m_mesos_master_port;
	}
	if(exe.find("mesos-slave") != std::string::npos ||
	   exe.find("mesos-agent") != std::string::npos)
	{
		return m_mesos_slave_port;
	}
	return 0;
}

void mesos_integration::get_mesos(const std::string &mesos_uri)
{
	m_mesos.reset();
	try
	{
		uri url(mesos_uri);
		url.set_path(mesos::default_version_api);
		std::string body = fetch_version(url, m_configuration.get_mesos_timeout_ms(), true);
		url.set_path(mesos::default_state_api);
		m_configuration.set_mesos_state_uri(url.to_string(true));
		make_mesos(std::move(body));
	}
	catch(const std::exception &e)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          uri::mask_credentials("Error connecting to Mesos at [" +
		                                    shown(mesos_uri) + "]. Error: " + e.what(),
		                                c_free_text_mask));
	}
}

void mesos_integration::make_mesos(std::string &&json)
{
	const mesos_version_reply reply = mesos_version_reply::read(json);
	if(!reply.is_mesos())
	{
		return;
	}
	const std::string state_uri = m_configuration.get_mesos_state_uri();
	const mesos::uri_list_t marathon_uris = m_configuration.get_marathon_uris();
	if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		const std::string shown_state = shown(state_uri);
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Mesos master version [" + reply.version + "] found at " + shown_state);
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Mesos state: [" + shown_state + mesos::default_state_api + "]");
		for(const std::string &marathon : marathon_uris)
		{
			const std::string shown_marathon = shown(marathon);
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Mesos (Marathon) groups: [" + shown_marathon +
			              mesos::default_groups_api + "]");
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Mesos (Marathon) apps: [" + shown_marathon +
			              mesos::default_apps_api + "]");
		}
	}
	m_mesos_present = true;
	m_mesos.reset();
	const trovi_configuration::credentials &dcos =
	    m_configuration.get_dcos_enterprise_credentials();
	if(!dcos.first.empty())
	{
		m_mesos.reset(new mesos(state_uri, marathon_uris,
		                        m_configuration.get_mesos_follow_leader(),
		                        m_configuration.get_marathon_follow_leader(), dcos,
		                        m_configuration.get_mesos_timeout_ms(), false, false));
	}
	else
	{
		m_mesos.reset(new mesos(state_uri, marathon_uris,
		                        m_configuration.get_mesos_follow_leader(),
		                        m_configuration.get_marathon_follow_leader(),
		                        m_configuration.get_mesos_credentials(),
		                        m_configuration.get_marathon_credentials(),
		                        m_configuration.get_mesos_timeout_ms(), false, false));
	}
	m_last_mesos_refresh = analyzer_clock::now_s();
}

void mesos_integration::get_mesos_data(tavrixproto::metrics &sample)
{
	const time_t now = analyzer_clock::now_s();
	if(m_last_mesos_refresh != 0)
	{
		m_mesos->collect_data();
	}
	m_mesos->refresh_token();
	if(now - m_last_mesos_refresh > c_mesos_refresh_s)
	{
		m_mesos->send_data_request(true);
		m_last_mesos_refresh = now;
	}
	const mesos_state_t &state = m_mesos->get_state();
	if(state.get_frameworks().empty() || state.get_slaves().empty())
	{
		throw trovi_exception("Mesos state empty (will retry later).");
	}
	mesos_proto(sample, state, m_configuration.get_marathon_skip_labels()).get_proto();
	if(sample.has_mesos() && s_log.is_enabled(Poco::Message::PRIO_TRACE))
	{
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__, sample.mesos().DebugString());
	}
}

void mesos_integration::reset_mesos(const std::string &err)
{
	if(!err.empty())
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          uri::mask_credentials(err, c_free_text_mask));
	}
	m_mesos.reset();
	m_last_mesos_reset_ns = m_prev_flush_time_ns;
	m_configuration.set_mesos_state_uri(m_configuration.get_mesos_state_original_uri());
	if(m_internal_metrics)
	{
		m_internal_metrics->set_counter(c_mesos_detected_metric, 0);
	}
}

void mesos_integration::note_mesos_process(thread_analyzer_info *main_thread)
{
	// A master found stays ahead of any agent.
	const uint32_t port = get_mesos_api_server_port(main_thread);
	if(port != 0 && port == m_mesos_master_port)
	{
		m_mesos_master_pid = main_thread->m_tid;
		m_mesos_slave_pid = -1;
	}
	else if(port != 0 && port == m_mesos_slave_port && m_mesos_master_pid == -1)
	{
		m_mesos_slave_pid = main_thread->m_tid;
	}
}
