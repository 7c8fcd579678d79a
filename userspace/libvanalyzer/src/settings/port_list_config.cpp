#include "settings/port_list_config.h"

#include "config/yaml_configuration.h"
#include "logging/log_sink.h"

#include <vector>

namespace
{
log_sink s_log(__FILE__, "");
}

port_list_config::port_list_config(const std::string &description, const std::string &key)
    : configuration_unit(key, "", "", description)
{
}

std::string port_list_config::value_to_string() const
{
	return "Count: " + std::to_string(m_count);
}

std::string port_list_config::value_to_yaml() const
{
	return "";
}

bool port_list_config::string_to_value(const std::string &)
{
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "string_to_value() unsupported for port_list_config");
	return false;
}

void port_list_config::init(const yaml_configuration &raw_config)
{
	const std::vector<unsigned short> list =
	    raw_config.get_merged_sequence<unsigned short>(get_key());
	for(unsigned short port : list)
	{
		m_ports.set(port);
	}
	m_count = static_cast<uint32_t>(list.size());
}

void port_list_config::post_init() {}
