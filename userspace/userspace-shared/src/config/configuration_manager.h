#pragma once

#include "config/configuration_unit.h"
#include "config/type_config.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>

class yaml_configuration;

/**
 * The one process-wide index of configuration units by dotted key, in
 * byte-wise key order (the order of every walk). Units register themselves
 * when built and deregister when destroyed; the registry owns none of them
 * and is never destroyed. No lock: filled during static initialisation,
 * initialised on one thread, read afterwards.
 */
class configuration_manager
{
public:
	static configuration_manager *instance();

	/** Ignores null units, empty keys and keys already taken (the first unit keeps its key). */
	void register_config(configuration_unit *config);
	/** Removes the entry under the unit's key only when it holds this unit. */
	void deregister_config(configuration_unit *config);
	bool is_registered(const std::string &name);

	/** The unit under name, or null with a logged warning. */
	const configuration_unit *get_configuration_unit(const std::string &name) const;
	configuration_unit *get_mutable_configuration_unit(const std::string &name);

	/** The typed unit under name, or null with a warning printed on standard output. */
	template <typename T> const type_config<T> *get_config(const std::string &name) const
	{
		const auto *config =
		    dynamic_cast<const type_config<T> *>(get_configuration_unit(name));
		if(config == nullptr)
		{
			printf("[%s]:%d: Warning: config \"%s\" should not be nullptr\n", __FILE__,
			       __LINE__, name.c_str());
		}
		return config;
	}
	template <typename T> type_config<T> *get_mutable_config(const std::string &name)
	{
		auto *config = dynamic_cast<type_config<T> *>(get_mutable_configuration_unit(name));
		if(config == nullptr)
		{
			printf("[%s]:%d: Warning: config \"%s\" should not be nullptr\n", __FILE__,
			       __LINE__, name.c_str());
		}
		return config;
	}

	/**
	 * Every unit's init in key order, then every post_init. Exceptions are not
	 * caught: they end the run, later units keep their values, no hook runs.
	 */
	void init_config(const yaml_configuration &raw_config);

	/** Calls cb with to_string() of every unit that is not hidden, in key order. */
	void print_config(const std::function<void(const std::string &)> &cb);
	/** All units nested by key parts; credential values masked. */
	std::string to_yaml() const;
	/** {"configs": [one to_json object per unit]}; credential values masked. */
	std::string to_json() const;
	/** Inserts (dotted key, is_set_in_config) for every unit; existing entries are kept. */
	void populate_set_in_config_map(std::map<std::string, bool> &config_map);

private:
	configuration_manager() = default;

	std::map<std::string, configuration_unit *> m_config_map;
};
