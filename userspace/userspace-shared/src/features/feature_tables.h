#pragma once

#include "features/feature_config.h"
#include "features/feature_manager.h"

#include <string>

/** One row of the feature table: the number, the name used in messages, the settings. */
struct feature_manager::agent_feature_container
{
	feature_name name;
	std::string display_name;
	feature_config config;
};

/** "feature.mode": the name of the agent mode initialize(variant) runs in. */
extern type_config<std::string> c_feature_mode;
