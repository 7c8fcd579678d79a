// Gives a setting a value for the life of the object: the registered unit of
// the dotted key when there is one (its value comes back at the end), else a
// unit of the test's own under that key, removed at the end.
#pragma once

#include "config/configuration_manager.h"
#include "config/type_config.h"

#include <memory>
#include <string>

template <typename T> class setting_scope
{
public:
	setting_scope(const std::string &key, const std::string &subkey, const T &value)
	{
		const std::string dotted = subkey.empty() ? key : key + "." + subkey;
		configuration_manager *manager = configuration_manager::instance();
		if(manager->is_registered(dotted))
		{
			m_unit = manager->get_mutable_config<T>(dotted);
		}
		if(m_unit == nullptr)
		{
			m_own = std::make_unique<type_config<T>>(value, "", key, subkey, "");
			m_unit = m_own.get();
		}
		m_saved = m_unit->get_value();
		m_unit->set(value);
	}
	~setting_scope() { m_unit->set(m_saved); }
	setting_scope(const setting_scope &) = delete;
	setting_scope &operator=(const setting_scope &) = delete;

private:
	std::unique_ptr<type_config<T>> m_own;
	type_config<T> *m_unit = nullptr;
	T m_saved{};
};
