#pragma once

#include "config/type_config.h"

#include <string>

/**
 * The configured state of one feature: its enabled setting and the force
 * and weak options beside it (<key>_opt.force, <key>_opt.weak), which say
 * how a configured value is applied against the other features.
 */
class feature_config
{
public:
	/** Settings key.subkey, key.subkey_opt.force and key.subkey_opt.weak. */
	feature_config(bool default_value, const std::string &description, const std::string &key,
	               const std::string &subkey);
	/** Settings key, key_opt.force and key_opt.weak. */
	feature_config(bool default_value, const std::string &description, const std::string &key);

	feature_config(const feature_config &) = delete;
	feature_config &operator=(const feature_config &) = delete;

	bool enabled() const { return m_enabled.get_value(); }
	bool is_set_in_config() const { return m_enabled.is_set_in_config(); }
	bool forced() const { return m_force.get_value(); }
	bool weak() const { return m_weak.get_value(); }
	const std::string &key() const { return m_enabled.get_key_string(); }

private:
	type_config<bool> m_enabled;
	type_config<bool> m_force;
	type_config<bool> m_weak;
};
