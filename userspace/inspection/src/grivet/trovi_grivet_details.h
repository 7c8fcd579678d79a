#pragma once

#include <string>
#include <utility>
#include <vector>

/**
 * A configured grivet: which script (".lua" optional) and the name/value
 * arguments it gets, in configuration order. The analyzer starts one script
 * host for each.
 */
class trovi_grivet_details
{
public:
	std::string m_name;
	std::vector<std::pair<std::string, std::string>> m_args;
};
