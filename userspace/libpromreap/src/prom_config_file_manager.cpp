/*
 * Keeps a mutex-guarded map from job name to priority in one process-wide instance.
 */
#include "prom_config_file_manager.h"

prom_config_file_manager *prom_config_file_manager::instance()
{
	// Built on the first call; the language makes concurrent first callers wait for it.
	static prom_config_file_manager s_instance;
	return &s_instance;
}

int prom_config_file_manager::get_job_priority(const std::string &job_name) const
{
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	const auto found = m_job_priorities.find(job_name);
	return found == m_job_priorities.end() ? c_default_job_priority : found->second;
}

void prom_config_file_manager::set_job_priority(const std::string &job_name, int priority)
{
	std::lock_guard<std::recursive_mutex> lock(m_mutex);
	m_job_priorities[job_name] = priority;
}
