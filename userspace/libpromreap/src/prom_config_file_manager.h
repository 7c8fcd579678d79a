#pragma once

#include <map>
#include <mutex>
#include <string>

/**
 * The process-wide keeper of the companion's configuration files. So far
 * it holds only the priority of the file each scrape job was merged from,
 * which the scrape client ranks discovery jobs by.
 */
class prom_config_file_manager
{
public:
	/** Priority of a job that no merge named. */
	static constexpr int c_default_job_priority = 50;

	static prom_config_file_manager *instance();

	/** The priority the last merge recorded for the job. */
	int get_job_priority(const std::string &job_name) const;
	/** Records the priority of the file a merge took the job from. */
	void set_job_priority(const std::string &job_name, int priority);

private:
	prom_config_file_manager() = default;

	mutable std::recursive_mutex m_mutex;
	std::map<std::string, int> m_job_priorities;
};
