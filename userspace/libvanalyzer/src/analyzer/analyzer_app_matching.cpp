// Which Prometheus targets and Java processes the program aggregation hands
// on: the Prometheus matching of a process, whether its targets need
// scraping again, and the Java lookups.
#include "analyzer/trovi_analyzer.h"

#include "analyzer/app_checks_proxy_interface.h"
#include "analyzer_thread.h"
#include "containers/trovi_container_info.h"
#include "inspector/trovi.h"
#include "prom_helper.h"

bool trovi_analyzer::is_java_process(const std::string &comm) const
{
	return comm == "java" || comm == "jsvc";
}

bool trovi_analyzer::find_java_process_name(int pid, std::string &name) const
{
	const auto reported = m_jmx_metrics.find(pid);
	if(reported != m_jmx_metrics.end())
	{
		name = reported->second.name();
		return true;
	}
	const auto given = m_java_names.find(pid);
	if(given == m_java_names.end())
	{
		return false;
	}
	name = given->second;
	return true;
}

bool trovi_analyzer::collect_prometheus_metrics_for_pid(uint64_t pid, uint64_t now_s) const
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
	if(!m_app_checks_proxy)
	{
		return false;
	}
	return !m_app_checks_proxy->prom_metrics_current(static_cast<int>(pid), now_s);
}

void trovi_analyzer::match_prom_checks(thread_analyzer_info *thread,
                                       thread_analyzer_info *representative,
                                       std::vector<prom_process> &targets, bool remote)
{
	if(!m_prom_conf.get_enabled() || representative->m_prom_matched ||
	   prom_helper::c_prom_service_discovery.get_value())
	{
		return;
	}
	std::shared_ptr<const trovi_container_info> container;
	if(m_inspector != nullptr && !thread->m_container_id.empty())
	{
		container = m_inspector->m_container_manager.get_container(thread->m_container_id);
	}
	m_prom_conf.match_and_fill(thread, representative, container.get(),
	                           m_infrastructure_state.get(), targets, remote);
}
