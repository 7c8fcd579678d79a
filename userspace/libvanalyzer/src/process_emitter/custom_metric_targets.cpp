// The check and Prometheus matching of a process, and whether its targets
// need scraping again.
#include "process_emitter/custom_metric_targets.h"

#include "config/type_config.h"
#include "containers/trovi_container_info.h"
#include "discovery/prom_emitter.h"
#include "discovery/promreap_manager.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "mesos/mesos.h"
#include "process_emitter/app_checks_proxy_interface.h"
#include "prom_helper.h"
#include "promreap.h"
#include "records/analyzer_thread.h"
#include "settings/app_check.h"
#include "settings/config.h"

#include <utility>

namespace
{
log_sink s_log(__FILE__, "");

// Used for Mesos checks other than mesos_master, and for Marathon checks. A mesos_master check
// uses localhost instead.
type_config<std::string>
    c_mesos_master_host("leader.mesos",
                        "Host name under which a Mesos agent's checks reach the Mesos master",
                        "mesos_master_host", "", "");
} // namespace

// The links are moved in, but several members are references, so the objects they refer to must
// outlive this one. Their current values are read at each call.
custom_metric_targets::custom_metric_targets(links links) : m_links(std::move(links)) {}

custom_metric_targets::~custom_metric_targets() = default;

// Walks the list in order and appends each accepted check to the thread. The representative's name
// set spans all processes of the program and both lists, so a check name is taken once per
// program: if two processes match "redis", the first one probed gets it.
void custom_metric_targets::match_checks_list(thread_analyzer_info *thread,
                                              thread_analyzer_info *representative,
                                              const std::vector<app_check> &checks,
                                              const char *source)
{
	for(const app_check &check : checks)
	{
		// The name lookup comes first, so a check already taken is dropped without running the
		// match.
		if(representative->m_app_check_names.count(check.name()) != 0 ||
		   !check.match(thread))
		{
			continue;
		}
		// Ports are scanned only for a thread that matched and has no scan yet, and before the
		// app_process is built from the thread below.
		if(!thread->m_listening_ports)
		{
			thread->scan_listening_ports(false);
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Found check %s for process %ld:%ld from %s", check.name().c_str(),
		          static_cast<long>(thread->m_pid), static_cast<long>(thread->m_vpid),
		          source);

		// Stays null for modules other than the Mesos and Marathon ones, and then no orchestrator
		// values are attached.
		std::shared_ptr<app_process_conf_vals> conf_vals;
		const std::string &module = check.module();
		if(module == "mesos_master" || module == "mesos_slave")
		{
			// Built by the first check that finds a state address, then shared. Later changes of
			// address or credentials in the configuration do not reach values already made.
			if(!m_mesos_conf_vals)
			{
				const std::string state_uri =
				    m_links.configuration.get_mesos_state_uri();
				if(state_uri.empty())
				{
					// Nothing recorded: tried again at the next match.
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "Not performing mesos master/slave app check as "
					          "no mesos "
					          "uri exists yet");
					// Skipping here leaves the check's name out of the representative's set, so
					// the name stays open for another process of the program.
					continue;
				}
				const std::string host = module == "mesos_master"
				                             ? std::string("localhost")
				                             : c_mesos_master_host.get_value();
				m_mesos_conf_vals = std::make_shared<mesos_conf_vals>(
				    m_links.configuration.get_dcos_enterprise_credentials(),
				    m_links.configuration.get_mesos_credentials(), state_uri, host);
			}
			conf_vals = m_mesos_conf_vals;
		}
		else if(module == "marathon")
		{
			if(!m_marathon_conf_vals)
			{
				std::string marathon_uri;
				// A configured address wins over one found by the Mesos client, and only the first
				// of several is used. The client is asked only when no address is configured, and
				// it may be null.
				const std::vector<std::string> &configured =
				    m_links.configuration.get_marathon_uris();
				if(!configured.empty())
				{
					marathon_uri = configured.front();
				}
				else if(const mesos *client = m_links.mesos_client();
				        client != nullptr && !client->marathon_uris().empty())
				{
					marathon_uri = client->marathon_uris().front();
				}
				if(marathon_uri.empty())
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "Not performing marathon app check as no "
					          "marathon uri exists "
					          "yet");
					continue;
				}
				// Cached like the Mesos values: once made, the address is not looked up again for
				// later Marathon checks.
				m_marathon_conf_vals = std::make_shared<marathon_conf_vals>(
				    m_links.configuration.get_dcos_enterprise_credentials(),
				    m_links.configuration.get_marathon_credentials(), marathon_uri,
				    c_mesos_master_host.get_value());
			}
			conf_vals = m_marathon_conf_vals;
		}

		thread->m_app_checks_found.emplace_back(check, thread);
		// Recorded only after every reason to skip has passed, since a name in this set blocks the
		// check for the rest of the program.
		representative->m_app_check_names.insert(check.name());
		if(conf_vals)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Adding mesos/marathon specific info to app check %s",
			          check.name().c_str());
			// The values belong to the entry appended just above, which is why back() is the right
			// one; nothing may be appended in between. The shared pointer lets many checks use one
			// set of values.
			thread->m_app_checks_found.back().set_conf_vals(conf_vals);
		}
	}
}

// The switches are tested in order of precedence: service discovery turns this path off, promreap
// always gets the targets, and otherwise the proxy's results decide. Without a proxy there is
// nobody to scrape, so the answer is false.
bool custom_metric_targets::collect_prometheus_metrics_for_pid(uint64_t pid, uint64_t now_s) const
{
	if(prom_helper::c_prom_service_discovery.get_value())
	{
		return false;
	}
	// The scraping companion decides itself.
	if(prom_helper::c_use_promreap.get_value())
	{
		return true;
	}
	if(!m_links.app_checks_proxy)
	{
		return false;
	}
	// Results that are still current mean no new scrape, hence the negation.
	return !m_links.app_checks_proxy->prom_metrics_current(static_cast<int>(pid), now_s);
}

// Does nothing when Prometheus is disabled, when service discovery is on, or when the program's
// representative is already marked as matched. Otherwise the rules append their targets to the
// caller's list, with remote passed through to them.
void custom_metric_targets::match_prom_checks(thread_analyzer_info *thread,
                                              thread_analyzer_info *representative,
                                              std::vector<prom_process> &targets, bool remote)
{
	if(!m_prom_conf.get_enabled() || representative->m_prom_matched ||
	   prom_helper::c_prom_service_discovery.get_value())
	{
		return;
	}
	// Stays null for a process outside a container or without an inspector. The rules get a plain
	// pointer, and this shared pointer keeps the container alive during the call.
	std::shared_ptr<const trovi_container_info> container;
	if(m_links.inspector != nullptr && !thread->m_container_id.empty())
	{
		container =
		    m_links.inspector->m_container_manager.get_container(thread->m_container_id);
	}
	m_prom_conf.match_and_fill(thread, representative, container.get(), m_links.infra_iface(),
	                           targets, remote);
}

// Without promreap the counts are written at every interval. With it, one of the two sources must
// agree; if neither exists the answer is false.
bool custom_metric_targets::prometheus_counters_due() const
{
	// Either scraping generation may hold its counters back for this interval.
	return !prom_helper::c_use_promreap.get_value() ||
	       (m_links.prom != nullptr && m_links.prom->emit_counters()) ||
	       (m_links.prom_manager != nullptr &&
	        m_links.prom_manager->m_prom_emitter != nullptr &&
	        m_links.prom_manager->m_prom_emitter->emit_counters());
}
