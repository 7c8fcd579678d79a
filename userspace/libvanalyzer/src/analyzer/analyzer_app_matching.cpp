#include "analyzer/trovi_analyzer.h"

bool trovi_analyzer::is_java_process(const std::string &) const
{
	return false;
}

bool trovi_analyzer::find_java_process_name(int pid, std::string &name) const
{
	auto it = m_java_names.find(pid);
	if(it == m_java_names.end())
	{
		return false;
	}
	name = it->second;
	return true;
}
