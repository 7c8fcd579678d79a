// The typed settings' reading from the configuration files, kept out of the
// header so that a source naming a setting parses no YAML reader.
#include "config/type_config.h"

#include "config/yaml_configuration.h"
#include "config/yaml_configuration_exception.h"

#include <climits>

template <typename T> void type_config<T>::init(const yaml_configuration &raw_config)
{
	if(m_frozen)
	{
		return;
	}
	m_data = m_default;
	m_set_in_config = false;
	int best = INT_MAX;
	for(const config_key &record : get_keys())
	{
		T candidate = m_default;
		int index = lookup(raw_config, record, candidate);
		if(index == -1 || index > best)
		{
			continue;
		}
		if(m_check && !m_check(candidate))
		{
			raw_config.add_error("Config file error at key " + record.to_string() +
			                     ": " + type_config_text::to_text(candidate) + " " +
			                     m_check_rule);
			continue;
		}
		if(index == best)
		{
			throw yaml_configuration_exception(
			    get_key_string() + " and " + record.to_string() +
			    " are alternate keys but exist in the same yaml file");
		}
		m_data = std::move(candidate);
		m_set_in_config = true;
		best = index;
	}
	clamp();
	m_configured = m_data;
}

template <typename T>
int type_config<T>::lookup(const yaml_configuration &raw_config, const config_key &record, T &out)
{
	if(record.subkey.empty())
	{
		return raw_config.get_scalar_depth<T>(record.key, out);
	}
	if(record.subsubkey.empty())
	{
		return raw_config.get_scalar_depth<T>(record.key, record.subkey, out);
	}
	return raw_config.get_scalar_depth<T>(record.key, record.subkey, record.subsubkey, out);
}

template class type_config<std::string>;
template class type_config<bool>;
template class type_config<int>;
template class type_config<unsigned int>;
template class type_config<unsigned short>;
template class type_config<long>;
template class type_config<unsigned long>;
template class type_config<double>;
template class type_config<std::vector<std::string>>;
template class type_config<std::chrono::seconds>;
template class type_config<std::chrono::microseconds>;
template class type_config<std::chrono::nanoseconds>;
template class type_config<k8s_export_format>;
