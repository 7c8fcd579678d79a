// The legacy Kubernetes API client on the delegated node: discovery of the API
// versions and extensions, creation, polling and reset.
#include "orchestrators/legacy_k8s_client.h"

#include "http/socket_collector.h"
#include "http/socket_data_handler.h"
#include "infrastructure_state/infrastructure_state.h"
#include "k8s/api/k8s.h"
#include "k8s/api/k8s_api_handler.h"
#include "k8s/api/k8s_net.h"
#include "k8s/k8s_component.h"
#include "legacy_k8s/k8s_proto.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "settings/config.h"
#include "tavrix.pb.h"
#include "timing/analyzer_clock.h"
#include "trovi_exception.h"
#include "uri/uri.h"

#include <string>

namespace
{
log_sink s_log(__FILE__, "");

// The discovery answers: at most 100 MiB each, the client's own wait unit.
constexpr uint32_t c_discovery_data_max = 104857600;
constexpr uint32_t c_discovery_data_wait = 1000;

std::shared_ptr<trovi_ssl> ssl_of(const std::shared_ptr<infrastructure_state> &state)
{
	return state ? state->get_k8s_ssl() : nullptr;
}

std::shared_ptr<trovi_bearer_token> bt_of(const std::shared_ptr<infrastructure_state> &state)
{
	return state ? state->get_k8s_bt() : nullptr;
}
} // namespace

legacy_k8s_client::legacy_k8s_client(
    const std::shared_ptr<infrastructure_state> &infrastructure_state,
    const trovi_configuration &configuration, tavrixproto::metrics *const &sample,
    const bool &use_new_k8s)
    : m_infrastructure_state(infrastructure_state), m_configuration(&configuration),
      m_metrics(sample), m_use_new_k8s(use_new_k8s)
{
}

legacy_k8s_client::~legacy_k8s_client() = default;

void legacy_k8s_client::emit_k8s()
{
	if(!m_infrastructure_state)
	{
		return;
	}
	const std::string url = m_infrastructure_state->get_k8s_url();
	if(url.empty() || !m_infrastructure_state->check_k8s_delegation())
	{
		return;
	}
	try
	{
		if(m_k8s_api_detected)
		{
			collect_k8s(url);
			return;
		}
		if(m_k8s_api_handler)
		{
			m_k8s_api_handler->collect_data();
			if(m_k8s_api_handler->connection_error())
			{
				throw trovi_exception("K8s API handler connection error.");
			}
			if(m_k8s_api_handler->answered())
			{
				s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
				          "K8s API handler data received.");
				if(!m_k8s_api_handler->answer_failed())
				{
					m_k8s_api_detected = m_k8s_api_handler->has("v1");
				}
				else
				{
					s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
					          "K8s API handler data error occurred while "
					          "detecting API "
					          "versions.");
				}
				m_k8s_collector.reset();
				m_k8s_api_handler.reset();
			}
			else
			{
				s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
				          "K8s API handler: not ready.");
			}
		}
		else
		{
			m_k8s_api_handler.reset(make_k8s_api_handler(url, "/api", ".versions"));
		}
		if(m_k8s_api_detected)
		{
			collect_k8s(url);
		}
	}
	catch(const std::exception &e)
	{
		reset_k8s(orchestrator_log_times::s_k8s_emission_error,
		          std::string("Error emitting K8s data:") + e.what());
	}
}

k8s_api_handler *legacy_k8s_client::make_k8s_api_handler(const std::string &url,
                                                         const std::string &path,
                                                         const std::string &filter)
{
	if(!m_k8s_collector)
	{
		m_k8s_collector = std::make_shared<k8s_collector_t>();
	}
	const uri parsed(url);
	if(m_infrastructure_state && parsed.is("https"))
	{
		m_infrastructure_state->init_k8s_ssl(parsed);
	}
	return new k8s_api_handler(m_k8s_collector, url, path, filter, "1.1",
	                           ssl_of(m_infrastructure_state), bt_of(m_infrastructure_state),
	                           false, c_discovery_data_max, c_discovery_data_wait);
}

void legacy_k8s_client::collect_k8s(const std::string &k8s_api)
{
	if(k8s_api.empty())
	{
		return;
	}
	try
	{
		const uri url(k8s_api);
		if(!m_k8s)
		{
			m_k8s.reset(get_k8s(url, "Connecting to K8S API server at: [" +
			                             url.to_string(false) + "]"));
			if(!m_k8s)
			{
				return;
			}
		}
		k8s_net *net = m_k8s->get_net();
		if(net == nullptr || net->get_machine_id().empty())
		{
			const std::string &machine_id = m_configuration->get_machine_id();
			if(!machine_id.empty())
			{
				if(net != nullptr)
				{
					net->set_machine_id(machine_id);
				}
				else
				{
					g_logger.log("K8s machine ID (MAC) setting attempted on "
					             "null net object; "
					             "scope may not be available for events.",
					             trovi_logger::SEV_WARNING);
				}
			}
		}
		get_k8s_data();
	}
	catch(const std::exception &e)
	{
		reset_k8s(orchestrator_log_times::s_k8s_collection_error,
		          std::string("Error collecting K8s data:") + e.what());
	}
}

k8s *legacy_k8s_client::get_k8s(const uri &k8s_api, const std::string &msg)
{
	try
	{
		if(m_infrastructure_state && k8s_api.is("https"))
		{
			m_infrastructure_state->init_k8s_ssl(k8s_api);
		}
		k8s_discover_ext(k8s_api.to_string(true));
		if(!m_k8s_ext_detect_done)
		{
			return nullptr;
		}
		m_k8s_ext_detect_done = false;
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, msg);
		return new k8s(k8s_api.to_string(true), false, ssl_of(m_infrastructure_state),
		               bt_of(m_infrastructure_state), false,
		               m_configuration->get_k8s_event_filter(), m_k8s_ext_list,
		               m_use_new_k8s, "");
	}
	catch(const std::exception &e)
	{
		if(analyzer_clock::due(orchestrator_log_times::s_k8s_creation_error,
		                       m_error_log_interval_s))
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          std::string("K8s framework creation error: ") + e.what());
		}
	}
	return nullptr;
}

legacy_k8s_client::k8s_ext_list_ptr_t
legacy_k8s_client::k8s_discover_ext(const std::string &k8s_api)
{
	try
	{
		const std::set<std::string> &configured = m_configuration->get_k8s_extensions();
		if(!configured.empty())
		{
			m_k8s_ext_list = std::make_shared<k8s::ext_list_t>(configured);
			m_k8s_ext_detect_done = true;
			return m_k8s_ext_list;
		}
		if(m_k8s || m_k8s_ext_detect_done)
		{
			return m_k8s_ext_list;
		}
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
		          "K8s API extensions handler: detecting extensions.");
		if(!m_k8s_ext_handler)
		{
			m_k8s_ext_handler.reset(make_k8s_api_handler(
			    k8s_api, k8s_component::c_extensions_api, "[.resources[].name]"));
			s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
			          "K8s API extensions handler: collector created.");
			return nullptr;
		}
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
		          "K8s API extensions handler: collecting data.");
		m_k8s_ext_handler->collect_data();
		if(m_k8s_ext_handler->connection_error())
		{
			throw trovi_exception(" connection error.");
		}
		if(!m_k8s_ext_handler->answered())
		{
			s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
			          "K8s API extensions handler: not ready.");
			return nullptr;
		}
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
		          "K8s API extensions handler: data received.");
		if(m_k8s_ext_handler->answer_failed())
		{
			s_log.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "K8s API extensions handler: data error occurred while detecting API "
			    "extensions.");
			m_k8s_ext_list.reset();
		}
		else
		{
			auto names = std::make_shared<k8s::ext_list_t>();
			std::string text = "K8s API extensions detected: ";
			for(const std::string &name : m_k8s_ext_handler->m_extensions)
			{
				names->insert(name);
				text += "\n" + name;
			}
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, text);
			m_k8s_ext_list = names;
		}
		m_k8s_ext_detect_done = true;
		m_k8s_collector.reset();
		m_k8s_ext_handler.reset();
		return m_k8s_ext_list;
	}
	catch(const std::exception &e)
	{
		reset_k8s(orchestrator_log_times::s_k8s_discovery_error,
		          std::string("K8s API extensions handler error: ") + e.what());
		throw;
	}
}

void legacy_k8s_client::reset_k8s(time_t &last, const std::string &err)
{
	log_timed_error(last, err);
	m_k8s_api_detected = false;
	m_k8s_ext_detect_done = false;
	m_k8s_collector.reset();
	m_k8s_api_handler.reset();
	m_k8s_ext_handler.reset();
	m_k8s_ext_list.reset();
	m_k8s.reset();
	if(m_infrastructure_state)
	{
		m_infrastructure_state->reset_k8s_delegator();
	}
}

void legacy_k8s_client::get_k8s_data()
{
	if(!m_k8s)
	{
		return;
	}
	m_k8s->watch();
	if(m_metrics == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Proto metrics are nullptr.");
		return;
	}
	if(m_use_new_k8s)
	{
		return;
	}
	k8s_proto(*m_metrics).get_proto(m_k8s->get_state());
	if(m_metrics->has_kubernetes() && s_log.is_enabled(Poco::Message::PRIO_TRACE))
	{
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "K8s proto data:");
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
		          m_metrics->kubernetes().DebugString());
	}
}

void legacy_k8s_client::log_timed_error(time_t &last, const std::string &err)
{
	if(analyzer_clock::due(last, m_error_log_interval_s))
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, err);
	}
}
