#include "security/secure_netsec.h"

#include "connections/trovi_conn_message.h"
#include "connections/trovi_connection_manager.h"
#include "features/feature_manager.h"
#include "infrastructure_state/infrastructure_state.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "security/secure_netsec_cidr.h"
#include "security/secure_netsec_convert.h"
#include "security/secure_netsec_handler.h"
#include "security/secure_netsec_internal_metrics.h"
#include "security/secure_netsec_v2.h"
#include "utils/trovi_host.h"
#include "utils/trovi_time_text.h"
#include "utils/trovi_utils.h"

#include <tavrix.pb.h>

#include <algorithm>
#include <random>

namespace
{
log_sink s_log(__FILE__, "netsec");

constexpr uint64_t c_default_interval_ns = 180000000000ULL;
constexpr uint64_t c_min_interval_ns = 60000000000ULL;
constexpr uint64_t c_max_interval_ns = 1800000000000ULL;
constexpr uint64_t c_report_slack_ns = 100000000ULL;
constexpr uint64_t c_ns_per_ms = 1000000ULL;

uint64_t draw_from_random_device(uint64_t max)
{
	std::random_device device("default");
	std::uniform_int_distribution<uint64_t> distribution(0, max);
	return distribution(device);
}

bool is_node_kind(const std::string &kind)
{
	return kind == "node" || kind == "k8s_node";
}

bool registered(const std::vector<trovi_connection_manager *> &managers,
                const trovi_connection_manager *manager)
{
	return std::find(managers.begin(), managers.end(), manager) != managers.end();
}
} // namespace

feature_base network_topology_feature(NETWORK_TOPOLOGY,
                                      &tavrixproto::feature_status::set_network_topology_enabled,
                                      {SECURE, FULL_MONITOR});

type_config<uint64_t>
    secure_netsec::c_secure_netsec_report_interval(c_default_interval_ns,
                                                   "Network Security report interval",
                                                   "network_topology", "report_interval", "");
type_config<std::string>
    secure_netsec::c_secure_netsec_cluster_cidr("", "Network Security Cluster CIDR",
                                                "network_topology", "cluster_cidr", "");
type_config<std::string>
    secure_netsec::c_secure_netsec_service_cidr("", "Network Security Service CIDR",
                                                "network_topology", "service_cidr", "");
type_config<int32_t> secure_netsec::c_secure_netsec_connections_limit(
    65536, "limit on numbers of connections in every message sent - 0 means no limit",
    "network_topology", "connections_limit", "");
type_config<std::vector<std::string>> secure_netsec::c_secure_netsec_filtered_process_names(
    {"kubelet"}, "List of process names that will be filtered out", "network_topology",
    "filtered_process_names", "");
type_config<bool> secure_netsec::c_secure_netsec_randomize_start(
    true, "Use randomized delay before first reporting", "network_topology", "randomize_start", "");
type_config<bool> secure_netsec::c_secure_netsec_v2(true, "Use v2 netsec v2", "network_topology",
                                                    "netsec_v2", "");

secure_netsec::secure_netsec(secure_netsec_handler &handler)
    : m_summary(std::make_unique<secure::K8SCommunicationSummary>()), m_handler(handler),
      m_random(draw_from_random_device), m_alive(std::make_shared<secure_netsec *>(this))
{
}

secure_netsec::~secure_netsec() = default;

bool secure_netsec::enabled() const
{
	return feature_manager::instance().get_enabled(NETWORK_TOPOLOGY);
}

void secure_netsec::set_internal_metrics(secure_netsec_internal_metrics *sink)
{
	m_sink = sink;
}

void secure_netsec::set_infrastructure_state(std::shared_ptr<infrastructure_state> &state)
{
	m_infra = state;
}

void secure_netsec::set_cluster_id(const std::string &id)
{
	m_cluster_id = id;
}

void secure_netsec::set_cluster_name(const std::string &name)
{
	m_cluster_name = name;
}

void secure_netsec::set_random_source(random_source source)
{
	m_random = std::move(source);
}

void secure_netsec::init(trovi_connection_manager *manager)
{
	m_ranges.m_configured = false;
	m_manager = manager;
	bool cluster_ok = false;
	if(c_secure_netsec_cluster_cidr.is_set_in_config())
	{
		cluster_ok = parse_k8s_cidr(c_secure_netsec_cluster_cidr.get_value(),
		                            &m_ranges.m_cluster_ip, &m_ranges.m_cluster_netmask);
	}
	if(c_secure_netsec_service_cidr.is_set_in_config())
	{
		const bool service_ok =
		    parse_k8s_cidr(c_secure_netsec_service_cidr.get_value(), &m_ranges.m_service_ip,
		                   &m_ranges.m_service_netmask);
		m_ranges.m_configured = cluster_ok && service_ok;
		if(m_ranges.m_configured)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Kubernetes Cluster/Service CIDR has been configured");
		}
	}

	const uint64_t interval = c_secure_netsec_report_interval.get_value();
	if(interval < c_min_interval_ns || interval > c_max_interval_ns)
	{
		c_secure_netsec_report_interval.set(c_default_interval_ns);
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Invalid secure netsec report interval (resetting it to default %ld ns)",
		          static_cast<long>(c_default_interval_ns));
	}
	if(c_secure_netsec_randomize_start.get_value())
	{
		const uint64_t delay = m_random(c_secure_netsec_report_interval.get_value());
		m_first_report_ns = trovi_utils::get_current_time_ns() + delay;
		std::string when;
		trovi_utils::ts_to_string(m_first_report_ns, &when, true, false);
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "First flush at: %s",
		          when.c_str());
	}
	m_gate = std::make_unique<flush_gate>();
	m_gate->m_length = c_secure_netsec_report_interval.get_value();
	m_gate->m_slack = c_report_slack_ns;

	if(manager == nullptr)
	{
		g_logger.format(trovi_logger::SEV_WARNING,
		                "secure_netsec failed registering add connection callback");
		return;
	}
	if(m_infra != nullptr && c_secure_netsec_v2.get_value())
	{
		m_v2 = std::make_unique<secure_netsec_v2>(manager, m_infra.get(), *this);
	}
	subscribe(manager);
}

void secure_netsec::subscribe(trovi_connection_manager *manager)
{
	const std::weak_ptr<secure_netsec *> alive = m_alive;
	if(m_v2 != nullptr && !registered(m_handler_managers, manager))
	{
		manager->m_message_handlers.emplace_back(
		    [alive](const trovi_conn_message &msg)
		    {
			    if(auto netsec = alive.lock())
			    {
				    (*netsec)->on_conn_message(msg);
			    }
		    });
		m_handler_managers.push_back(manager);
	}
	if(m_v2 == nullptr && !registered(m_callback_managers, manager))
	{
		manager->m_new_tcp_handlers.emplace_back(
		    [alive](const morv_ipv4_tuple &tuple, trovi_connection &conn,
		            trovi_connection::state_transition st)
		    {
			    // Only one model takes the connections: the second, once an init made
			    // it.
			    auto netsec = alive.lock();
			    if(netsec && (*netsec)->m_v2 == nullptr)
			    {
				    (*netsec)->add_connection_async(tuple, conn, st);
			    }
		    });
		m_callback_managers.push_back(manager);
	}
}

void secure_netsec::on_conn_message(const trovi_conn_message &msg)
{
	if(enabled() && m_v2 != nullptr && !m_v2_suspended)
	{
		m_v2->on_conn_event(msg);
	}
}

void secure_netsec::report_counters(const counters &values)
{
	if(m_sink == nullptr)
	{
		return;
	}
	m_sink->set_secure_netsec_sent_counters(
	    values.connections, values.connections_dropped, values.invalid, values.cidr_out,
	    values.cidr_in, values.ingresses, values.egresses, values.owners_added);
}

void secure_netsec::flush(uint64_t ts)
{
	m_report_sent = false;
	m_counters_sent = false;
	if(!enabled() || m_gate == nullptr)
	{
		return;
	}
	const uint64_t start = trovi_utils::get_current_time_ns();
	if(start < m_first_report_ns)
	{
		return;
	}
	if(m_v2 != nullptr)
	{
		m_v2->flush();
	}
	if(m_gate->due(ts))
	{
		m_counters_sent = true;
		m_v2_suspended = false;
		serialize_protobuf();
		if(const secure::K8SCommunicationSummary *summary = get_netsec_summary(ts))
		{
			m_handler.secure_netsec_data_ready(ts, summary);
			m_report_sent = true;
		}
		clear_after_flush(ts);
		if(m_report_sent)
		{
			const uint64_t elapsed_ms =
			    (trovi_utils::get_current_time_ns() - start) / c_ns_per_ms;
			if(m_sink != nullptr)
			{
				m_sink->set_secure_netsec_internal_metrics(1, elapsed_ms);
			}
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "secure_netsec: flushing fl.ms=%ld ",
			          static_cast<long>(elapsed_ms));
		}
		report_counters(m_counters);
		reset_counters();
		m_gate->m_start = ts;
	}
	if(!m_report_sent && m_sink != nullptr)
	{
		m_sink->set_secure_netsec_internal_metrics(0, 0);
	}
	if(!m_counters_sent)
	{
		report_counters(counters());
	}
}

void secure_netsec::serialize_protobuf()
{
	if(!enabled())
	{
		return;
	}
	const uint64_t now = trovi_utils::get_current_time_ns();
	m_summary->set_timestamp_ns(now);
	m_summary->set_window_start_ns(now - c_secure_netsec_report_interval.get_value());
	m_summary->set_window_end_ns(now);
	m_summary->set_hostname(trovi_gethostname());
	secure::K8SClusterCommunication *cc = serialize_cluster_information();
	if(m_v2 != nullptr)
	{
		m_v2->serialize(cc);
		m_model.serialize_protobuf_v2(cc);
	}
	else
	{
		m_model.serialize_protobuf(cc);
	}
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "\n\ncluster v1=%s\n",
		          cc->ShortDebugString().c_str());
	}
}

secure::K8SClusterCommunication *secure_netsec::serialize_cluster_information()
{
	secure::K8SClusterCommunication *cc = m_summary->add_clusters();
	cc->set_cluster_id(m_cluster_id);
	secure::K8SClusterMeta *meta = cc->mutable_cluster_metadata();
	meta->set_cluster_name(m_cluster_name);
	if(m_ranges.m_configured)
	{
		if(m_ranges.m_cluster_ip != 0 && m_ranges.m_cluster_netmask != 0)
		{
			meta->mutable_cluster_cidr()->set_ip(m_ranges.m_cluster_ip);
			meta->mutable_cluster_cidr()->set_netmask(m_ranges.m_cluster_netmask);
		}
		if(m_ranges.m_service_ip != 0 && m_ranges.m_service_netmask != 0)
		{
			meta->mutable_service_cidr()->set_ip(m_ranges.m_service_ip);
			meta->mutable_service_cidr()->set_netmask(m_ranges.m_service_netmask);
		}
	}
	return cc;
}

secure::K8SCommunicationSummary *secure_netsec::get_netsec_summary(uint64_t)
{
	if(!enabled())
	{
		return nullptr;
	}
	const bool written =
	    m_summary->clusters_size() > 0 && (m_summary->clusters(0).ingresses_size() > 0 ||
	                                       m_summary->clusters(0).egresses_size() > 0);
	if(written || !m_model.m_ingresses.empty() || !m_model.m_egresses.empty())
	{
		return m_summary.get();
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "secure_netsec: no secure netsec messages generated");
	return nullptr;
}

void secure_netsec::clear_after_flush(uint64_t)
{
	clear();
	if(!c_secure_netsec_cluster_cidr.is_set_in_config() && !m_ranges.m_configured &&
	   m_infra != nullptr && !m_infra->get_cluster_cidr().empty() &&
	   !m_infra->get_service_cidr().empty())
	{
		const bool cluster_ok =
		    parse_k8s_cidr(m_infra->get_cluster_cidr(), &m_ranges.m_cluster_ip,
		                   &m_ranges.m_cluster_netmask);
		const bool service_ok =
		    parse_k8s_cidr(m_infra->get_service_cidr(), &m_ranges.m_service_ip,
		                   &m_ranges.m_service_netmask);
		m_ranges.m_configured = cluster_ok && service_ok;
		if(m_ranges.m_configured)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Kubernetes Cluster/Service CIDR has been discovered");
		}
	}
	if(m_manager != nullptr)
	{
		for(auto &entry : m_manager->m_connections)
		{
			if(entry.first.l4proto < 3)
			{
				add_connection(entry.second, entry.first);
			}
		}
	}
	for(const char *kind :
	    {"k8s_endpoints", "k8s_namespace", "k8s_service", "k8s_cronjob", "k8s_networkpolicy"})
	{
		fetch_cgs(kind);
	}
}

void secure_netsec::fetch_cgs(const std::string &kind)
{
	if(m_infra == nullptr)
	{
		return;
	}
	m_infra->get_congroups_by_kind(kind, [this](const tavrixproto::container_group &cg)
	                               { add_cg(cg); });
}

bool secure_netsec::add_cg(const tavrixproto::container_group &cg)
{
	const std::string &kind = cg.uid().kind();
	const std::string &uid = cg.uid().id();
	if(kind == "k8s_endpoints")
	{
		secure::K8SEndpoint ep;
		congroup_to_endpoint(cg, &ep);
		return m_model.add_endpoint(uid, ep);
	}
	if(kind == "k8s_namespace")
	{
		secure::K8SNamespace ns;
		congroup_to_namespace(cg, &ns);
		return m_model.add_namespace(uid, ns);
	}
	if(kind == "k8s_service")
	{
		secure::K8SService svc;
		congroup_to_service(cg, &svc);
		return m_model.add_service(uid, svc);
	}
	if(kind == "k8s_cronjob")
	{
		secure::K8SCronJob cj;
		congroup_to_cronjob(cg, &cj);
		return m_model.add_cronjob(uid, cj);
	}
	if(kind == "container")
	{
		if(m_v2 != nullptr)
		{
			m_v2->on_container(cg);
		}
		return false;
	}
	if(kind == "k8s_networkpolicy")
	{
		secure::K8SNetworkPolicy knp;
		congroup_to_networkpolicy(cg, &knp);
		return m_model.add_knp(uid, knp);
	}
	return false;
}

void secure_netsec::clear()
{
	m_model.clear();
	m_summary->Clear();
}

void secure_netsec::reset_counters()
{
	m_counters = counters();
}

void secure_netsec::congroup_to_metadata(const tavrixproto::container_group &cg,
                                         secure::K8SObjectMeta *meta) const
{
	netsec_convert::to_metadata(cg, m_infra.get(), meta);
}

void secure_netsec::congroup_to_networkpolicy(const tavrixproto::container_group &cg,
                                              secure::K8SNetworkPolicy *knp) const
{
	netsec_convert::to_networkpolicy(cg, m_infra.get(), knp);
}

void secure_netsec::congroup_to_endpoint(const tavrixproto::container_group &cg,
                                         secure::K8SEndpoint *ep) const
{
	netsec_convert::to_endpoint(cg, m_infra.get(), ep);
}

void secure_netsec::congroup_to_service(const tavrixproto::container_group &cg,
                                        secure::K8SService *svc) const
{
	netsec_convert::to_service(cg, m_infra.get(), svc);
}

void secure_netsec::congroup_to_namespace(const tavrixproto::container_group &cg,
                                          secure::K8SNamespace *ns) const
{
	netsec_convert::to_namespace(cg, m_infra.get(), ns);
}

void secure_netsec::congroup_to_cronjob(const tavrixproto::container_group &cg,
                                        secure::K8SCronJob *cj) const
{
	netsec_convert::to_cronjob(cg, m_infra.get(), cj);
}

bool secure_netsec::congroup_to_pod_owner(const tavrixproto::container_group &cg,
                                          const std::string &name_tag, secure::K8SPodOwner *owner)
{
	if(!netsec_convert::to_pod_owner(cg, m_infra.get(), name_tag, owner))
	{
		return false;
	}
	if(cg.uid().kind() == "k8s_job")
	{
		for(const auto &parent : cg.parents())
		{
			if(parent.kind() == "k8s_cronjob")
			{
				m_model.add_job_to_cronjob(parent.id(), cg.uid().id());
			}
		}
	}
	return true;
}

bool secure_netsec::enrich_endpoint(k8s_communication *comm, secure::K8SPodOwner *owner,
                                    uint32_t ip)
{
	bool found = false;
	const infrastructure_store::read_guard group = resolve_ip_to_cg(ip, &found);
	if(!found || !group)
	{
		return false;
	}
	if(is_node_kind(group->uid().kind()))
	{
		comm->m_host_activity = true;
		return false;
	}
	std::string name_tag;
	if(!validate_pod_owner(group->uid().kind(), name_tag) ||
	   !congroup_to_pod_owner(*group, name_tag, owner))
	{
		return false;
	}
	insert_or_update_pod_owner(*owner);
	return true;
}

infrastructure_store::read_guard secure_netsec::resolve_ip_to_cg(const uint32_t &ip,
                                                                 bool *found) const
{
	*found = false;
	if(m_infra == nullptr)
	{
		return infrastructure_store::read_guard();
	}
	return m_infra->match_from_addr(netsec_convert::ip_to_text(ip), found);
}

bool secure_netsec::validate_pod_owner(const std::string &kind, std::string &name_tag)
{
	const std::string *tag = netsec_convert::owner_name_tag(kind);
	if(tag == nullptr)
	{
		return false;
	}
	name_tag = *tag;
	return true;
}

bool secure_netsec::insert_or_update_pod_owner(const secure::K8SPodOwner &owner)
{
	const std::string &uid = owner.metadata().uid();
	if(m_model.m_pod_owners.find(uid) != m_model.m_pod_owners.end())
	{
		return false;
	}
	m_model.m_pod_owners.emplace(uid, std::make_unique<secure::K8SPodOwner>(owner));
	++m_counters.owners_added;
	return true;
}

void convert_label_selector(secure::K8SLabelSelector *out, tavrixproto::K8SLabelSelector in)
{
	netsec_convert::label_selector(out, in);
}
