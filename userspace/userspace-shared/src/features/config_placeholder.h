#pragma once

#include "config/configuration_manager.h"
#include "config/type_config.h"

#include <string>

/**
 * A value an agent mode imposes on another component's setting. Built once
 * with the mode table and never freed, so no virtual destructor.
 */
class config_placeholder
{
public:
	/**
	 * Imposes the value on the setting under key; false when the key names
	 * no setting of the value's type or a configuration file set another value.
	 */
	virtual bool enforce(std::string key) const = 0;
};

template <typename T> class config_placeholder_impl : public config_placeholder
{
public:
	explicit config_placeholder_impl(const T &value) : m_value(value) {}

	bool enforce(std::string key) const override
	{
		type_config<T> *unit =
		    configuration_manager::instance()->get_mutable_config<T>(key);
		if(unit == nullptr)
		{
			return false;
		}
		if(unit->get_value() == m_value)
		{
			return true;
		}
		// What an operator wrote in a file wins over the mode.
		if(unit->is_set_in_config())
		{
			return false;
		}
		unit->set(m_value);
		return true;
	}

private:
	T m_value;
};
