// The Java processes' names, from the helper's reply or as given.
#include "jmx/jmx_state.h"

bool jmx_state::is_java_process(const std::string &comm)
{
	return comm == "java" || comm == "jsvc";
}

bool jmx_state::find_java_process_name(int pid, std::string &name) const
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
