#include "rules/stress_tool_matcher.h"

#include <algorithm>

std::vector<std::string> stress_tool_matcher::m_comm_list;

bool stress_tool_matcher::match(const std::string &comm)
{
	return std::find(m_comm_list.begin(), m_comm_list.end(), comm) != m_comm_list.end();
}
