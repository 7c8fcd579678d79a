// The Kubernetes steps of the flush: the legacy API client on the delegated
// node (discovery of the API versions and extensions, creation, polling,
// reset), the export of the companion-fed infrastructure state and its dump
// on request, the host tags with the cluster name, and the Swarm poll result.
#include "analyzer/trovi_analyzer.h"

#include "config/configuration_manager.h"
#include "config/k8s_export_format.h"
#include "config/type_config.h"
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
#include "timing/analyzer_clock.h"
#include "trovi_exception.h"
#include "uri/uri.h"
#include "vxc_internal.pb.h"

#include <google/protobuf/util/json_util.h>

#include <ctime>
#include <fstream>
#include <string>

namespace
{
log_sink s_log(__FILE__, "");

type_config<k8s_export_format>
    c_new_k8s_global_export_format(k8s_export_format::generic,
                                   "Format of k8s global orchestrator state", "k8s_export_format",
                                   "global", "");
type_config<k8s_export_format>
    c_new_k8s_local_export_format(k8s_export_format::generic,
                                  "Format of k8s local orchestrator state", "k8s_export_format",
                                  "local", "");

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

void trovi_analyzer::emit_k8s()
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

k8s_api_handler *trovi_analyzer::make_k8s_api_handler(const std::string &url,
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

void trovi_analyzer::collect_k8s(const std::string &k8s_api)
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

k8s *trovi_analyzer::get_k8s(const uri &k8s_api, const std::string &msg)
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

trovi_analyzer::k8s_ext_list_ptr_t trovi_analyzer::k8s_discover_ext(const std::string &k8s_api)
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

void trovi_analyzer::reset_k8s(time_t &last, const std::string &err)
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

void trovi_analyzer::get_k8s_data()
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

void trovi_analyzer::gather_k8s_infrastructure_state(analyzer_emitter::flush_flags flags,
                                                     const std::vector<std::string> &container_ids)
{
	if(!m_use_new_k8s || !m_infrastructure_state || !m_infrastructure_state->subscribed() ||
	   flags == analyzer_emitter::FLUSH_FORCED_NO_EMIT)
	{
		return;
	}
	const std::string cluster_name = get_k8s_cluster_name();
	const std::string cluster_id = m_infrastructure_state->get_k8s_cluster_id();
	if(cluster_id.empty())
	{
		return;
	}
	if(++m_local_update_count >= m_local_update_frequency)
	{
		m_local_update_count = 0;
		m_infrastructure_state->find_our_k8s_node(&container_ids);
		if(c_new_k8s_local_export_format.get_value() == k8s_export_format::generic)
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "trovi_analyzer:: Emitting k8s metadata for local node (congroups)");
			tavrixproto::orchestrator_state_t *state =
			    m_metrics->mutable_orchestrator_state();
			state->set_cluster_id(cluster_id);
			state->set_cluster_name(cluster_name);
			m_infrastructure_state->state_of(container_ids, state->mutable_groups(),
			                                 m_prev_flush_time_ns);
			check_dump_infrastructure_state(*state, "local", m_dump_local_infra_state);
		}
		else
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "trovi_analyzer:: Emitting k8s metadata for local node "
			          "(local_kubernetes)");
			tavrixproto::k8s_state *state = m_metrics->mutable_local_kubernetes();
			state->set_cluster_id(cluster_id);
			state->set_cluster_name(cluster_name);
			m_infrastructure_state->state_of(container_ids, state,
			                                 m_prev_flush_time_ns);
			check_dump_infrastructure_state(*state, "local", m_dump_local_infra_state);
		}
	}
	if(!m_infrastructure_state->check_k8s_delegation())
	{
		return;
	}
	if(++m_global_update_count >= m_global_update_frequency)
	{
		m_global_update_count = 0;
		if(c_new_k8s_global_export_format.get_value() == k8s_export_format::generic)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "trovi_analyzer:: Emitting k8s metadata for cluster (congroups)");
			tavrixproto::orchestrator_state_t *state =
			    m_metrics->mutable_global_orchestrator_state();
			state->set_cluster_id(cluster_id);
			state->set_cluster_name(cluster_name);
			m_infrastructure_state->get_state(state->mutable_groups(),
			                                  m_prev_flush_time_ns);
			check_dump_infrastructure_state(*state, "global",
			                                m_dump_global_infra_state);
		}
		else
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "trovi_analyzer:: Emitting k8s metadata for cluster "
			          "(global_kubernetes)");
			tavrixproto::k8s_state *state = m_metrics->mutable_global_kubernetes();
			state->set_cluster_id(cluster_id);
			state->set_cluster_name(cluster_name);
			m_infrastructure_state->get_state(state, m_prev_flush_time_ns);
			check_dump_infrastructure_state(*state, "global",
			                                m_dump_global_infra_state);
		}
	}
}

template <typename T>
void trovi_analyzer::check_dump_infrastructure_state(const T &state, const std::string &name,
                                                     bool &dump_flag)
{
	if(!dump_flag)
	{
		return;
	}
	dump_flag = false;
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Dumping %s infrastructure state... STARTED", name.c_str());
	const time_t now = analyzer_clock::now_s();
	tm local{};
	localtime_r(&now, &local);
	char stamp[80];
	strftime(stamp, sizeof(stamp), "%Y-%d-%m_%H-%M-%S", &local);
	const std::string path = m_configuration->get_log_dir() + "/" + stamp + "_" + name +
	                         "_orchestrator_state_t.json";
	std::string json;
	google::protobuf::util::MessageToJsonString(state, &json);
	std::ofstream out(path, std::ios::out | std::ios::trunc);
	out << json;
	out.close();
	// A dump that could not be written says so instead of reporting success.
	if(!out)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Dumping %s infrastructure state failed: cannot write %s", name.c_str(),
		          path.c_str());
		return;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Dumping %s infrastructure state... COMPLETE", name.c_str());
}

template void trovi_analyzer::check_dump_infrastructure_state<tavrixproto::k8s_state>(
    const tavrixproto::k8s_state &, const std::string &, bool &);
template void trovi_analyzer::check_dump_infrastructure_state<tavrixproto::orchestrator_state_t>(
    const tavrixproto::orchestrator_state_t &, const std::string &, bool &);

std::string trovi_analyzer::get_k8s_cluster_name()
{
	return m_infrastructure_state ? m_infrastructure_state->get_k8s_cluster_name() : "";
}

std::string trovi_analyzer::get_host_tags_with_cluster()
{
	const type_config<std::string> *tags_unit =
	    configuration_manager::instance()->get_config<std::string>("tags");
	std::string tags = tags_unit != nullptr ? tags_unit->get_value() : "";
	if(m_use_new_k8s && m_infrastructure_state && m_infrastructure_state->subscribed() &&
	   m_infrastructure_state->get_cluster_name_from_agent_tags().empty())
	{
		if(!tags.empty())
		{
			tags += ",";
		}
		tags += "cluster:" + m_infrastructure_state->get_k8s_cluster_name();
	}
	return tags;
}

bool trovi_analyzer::check_k8s_delegation_wrap() const
{
	return m_infrastructure_state && m_infrastructure_state->check_k8s_delegation();
}

void trovi_analyzer::log_timed_error(time_t &last, const std::string &err)
{
	if(analyzer_clock::due(last, m_error_log_interval_s))
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, err);
	}
}
