// The program names of known stress tools, shared by every analyzer of the
// process: a program start with one of them switches the capture off.
#pragma once

#include <string>
#include <vector>

class stress_tool_matcher
{
public:
	static void set_comm_list(const std::vector<std::string> &comms) { m_comm_list = comms; }
	/** Exact match only: a prefix of a listed name is not a stress tool. */
	static bool match(const std::string &comm);

	static std::vector<std::string> m_comm_list;
};
