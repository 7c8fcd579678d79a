// Reads a typed setting by its dotted key ("containers.limit"): the
// emitters read settings whose units other parts of the agent register;
// while no unit holds the key, the fallback stands.
#pragma once

#include "config/configuration_manager.h"

#include <string>

template <typename T> T setting_by_key(const std::string &key, const T &fallback)
{
	configuration_manager *manager = configuration_manager::instance();
	if(!manager->is_registered(key))
	{
		return fallback;
	}
	const type_config<T> *unit = manager->get_config<T>(key);
	return unit == nullptr ? fallback : unit->get_value();
}
