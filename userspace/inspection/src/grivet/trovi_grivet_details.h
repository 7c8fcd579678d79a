#pragma once

#include <string>
#include <utility>
#include <vector>

/**
 * One grivet script the agent is configured to run: the script name (with or
 * without ".lua") and its arguments as ordered name/value pairs. Read from the
 * agent configuration and handed to the analyzer, which builds one script
 * host per entry.
 */
class trovi_grivet_details
{
public:
	std::string m_name;
	std::vector<std::pair<std::string, std::string>> m_args;
};
