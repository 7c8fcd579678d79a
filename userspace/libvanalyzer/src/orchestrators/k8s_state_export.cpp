// The export of the companion-fed infrastructure state into the sample, its
// dump on request, and the host tags with the cluster name.
#include "orchestrators/k8s_state_export.h"

#include "config/configuration_manager.h"
#include "config/k8s_export_format.h"
#include "config/type_config.h"
#include "infrastructure_state/infrastructure_state.h"
#include "logging/log_sink.h"
#include "settings/config.h"
#include "tavrix.pb.h"
#include "timing/analyzer_clock.h"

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
} // namespace

k8s_state_export::k8s_state_export(
    const std::shared_ptr<infrastructure_state> &infrastructure_state,
    trovi_configuration &configuration, tavrixproto::metrics *const &sample,
    const uint64_t &prev_flush_time_ns)
    : m_infrastructure_state(infrastructure_state), m_configuration(&configuration),
      m_metrics(sample), m_prev_flush_time_ns(prev_flush_time_ns)
{
}

void k8s_state_export::dump_on_next_flush()
{
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Will dump infrastructure state on next flush");
	m_dump_global_infra_state = true;
	m_dump_local_infra_state = true;
}

void k8s_state_export::gather_k8s_infrastructure_state(
    analyzer_emitter::flush_flags flags, const std::vector<std::string> &container_ids)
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
void k8s_state_export::check_dump_infrastructure_state(const T &state, const std::string &name,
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

template void k8s_state_export::check_dump_infrastructure_state<tavrixproto::k8s_state>(
    const tavrixproto::k8s_state &, const std::string &, bool &);
template void k8s_state_export::check_dump_infrastructure_state<tavrixproto::orchestrator_state_t>(
    const tavrixproto::orchestrator_state_t &, const std::string &, bool &);

std::string k8s_state_export::get_k8s_cluster_name()
{
	return m_infrastructure_state ? m_infrastructure_state->get_k8s_cluster_name() : "";
}

std::string k8s_state_export::get_host_tags_with_cluster()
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
