#include "config/configuration_manager.h"

#include "logging/log_sink.h"

#include <json/json.h>

namespace
{
const log_sink s_log_sink(__FILE__, "");
}

configuration_manager *configuration_manager::instance()
{
	// Never destroyed: units destroyed at exit still deregister.
	static configuration_manager *s_instance = new configuration_manager();
	return s_instance;
}

void configuration_manager::register_config(configuration_unit *config)
{
	if(config == nullptr || config->get_key_string().empty())
	{
		return;
	}
	m_config_map.emplace(config->get_key_string(), config);
}

void configuration_manager::deregister_config(configuration_unit *config)
{
	if(config == nullptr || config->get_key_string().empty())
	{
		return;
	}
	auto it = m_config_map.find(config->get_key_string());
	if(it != m_config_map.end() && it->second == config)
	{
		m_config_map.erase(it);
	}
}

bool configuration_manager::is_registered(const std::string &name)
{
	return m_config_map.find(name) != m_config_map.end();
}

const configuration_unit *
configuration_manager::get_configuration_unit(const std::string &name) const
{
	auto it = m_config_map.find(name);
	if(it == m_config_map.end())
	{
		if(s_log_sink.is_enabled(Poco::Message::PRIO_WARNING))
		{
			s_log_sink.log(Poco::Message::PRIO_WARNING, __LINE__,
			               "config \"%s\" should not be nullptr", name.c_str());
		}
		return nullptr;
	}
	return it->second;
}

configuration_unit *configuration_manager::get_mutable_configuration_unit(const std::string &name)
{
	return const_cast<configuration_unit *>(
	    static_cast<const configuration_manager *>(this)->get_configuration_unit(name));
}

void configuration_manager::init_config(const yaml_configuration &raw_config)
{
	for(auto &entry : m_config_map)
	{
		entry.second->init(raw_config);
	}
	for(auto &entry : m_config_map)
	{
		entry.second->post_init();
	}
}

void configuration_manager::print_config(const std::function<void(const std::string &)> &cb)
{
	for(const auto &entry : m_config_map)
	{
		if(!entry.second->hidden())
		{
			cb(entry.second->to_string());
		}
	}
}

std::string configuration_manager::to_yaml() const
{
	std::string text;
	text.reserve(1024);
	const std::string *last_key = nullptr;
	const std::string *last_subkey = nullptr;
	const std::string *last_subsubkey = nullptr;
	for(const auto &entry : m_config_map)
	{
		const configuration_unit &unit = *entry.second;
		if(last_key == nullptr || unit.get_key() != *last_key)
		{
			text += "\n" + unit.get_key() + ":";
			last_key = &unit.get_key();
			last_subkey = nullptr;
			last_subsubkey = nullptr;
		}
		if(!unit.get_subkey().empty() &&
		   (last_subkey == nullptr || unit.get_subkey() != *last_subkey))
		{
			text += "\n  " + unit.get_subkey() + ":";
			last_subkey = &unit.get_subkey();
			last_subsubkey = nullptr;
		}
		if(!unit.get_subsubkey().empty() &&
		   (last_subsubkey == nullptr || unit.get_subsubkey() != *last_subsubkey))
		{
			text += "\n    " + unit.get_subsubkey() + ":";
			last_subsubkey = &unit.get_subsubkey();
		}
		text += " " + unit.exported_value();
	}
	text += "\n";
	return text;
}

std::string configuration_manager::to_json() const
{
	Json::Value configs;
	Json::ArrayIndex count = 0;
	for(const auto &entry : m_config_map)
	{
		const std::string unit_json = entry.second->to_json();
		Json::Value parsed;
		Json::Reader reader;
		if(reader.parse(unit_json, parsed, true))
		{
			configs[count++] = parsed;
		}
		else if(s_log_sink.is_enabled(Poco::Message::PRIO_WARNING))
		{
			s_log_sink.log(Poco::Message::PRIO_WARNING, __LINE__,
			               "Failed to parse '%s' into JSON", unit_json.c_str());
		}
	}
	Json::Value root(Json::objectValue);
	root["configs"] = configs;
	return root.toStyledString();
}

void configuration_manager::populate_set_in_config_map(std::map<std::string, bool> &config_map)
{
	for(const auto &entry : m_config_map)
	{
		config_map.emplace(entry.first, entry.second->is_set_in_config());
	}
}
