// The filter rules a YAML list of rules reads as, the way the agent's
// configuration reads them.
#pragma once

#include "rules/object_filter_config.h"

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

inline std::vector<object_filter_config::filter_rule> rules(const std::string &yaml)
{
	return YAML::Load(yaml).as<std::vector<object_filter_config::filter_rule>>();
}
