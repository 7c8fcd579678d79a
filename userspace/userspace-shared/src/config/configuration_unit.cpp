#include "config/configuration_unit.h"

#include "config/configuration_manager.h"
#include "uri/uri.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>

namespace
{
// Keys whose values are credentials wherever they appear; their units never
// show a value in the registry's printout or exports.
const char *const s_credential_keys[] = {
    "customerid",           "username",       "password",          "proxy_password",
    "k8s_ssl_key_password", "mesos_password", "marathon_password", "dcos_password",
    "access_key",
};

bool names_credential(const configuration_unit::config_key &key)
{
	for(const std::string *part : {&key.key, &key.subkey, &key.subsubkey})
	{
		for(const char *name : s_credential_keys)
		{
			if(*part == name)
			{
				return true;
			}
		}
	}
	return false;
}
} // namespace

std::string configuration_unit::config_key::to_string() const
{
	if(subkey.empty())
	{
		return key;
	}
	if(subsubkey.empty())
	{
		return key + "." + subkey;
	}
	return key + "." + subkey + "." + subsubkey;
}

configuration_unit::exception::exception(const std::string &msg)
    : std::runtime_error("configuration_unit::exception: " + msg)
{
}

configuration_unit::configuration_unit(const std::string &key, const std::string &subkey,
                                       const std::string &subsubkey, const std::string &description)
    : m_keys{config_key{key, subkey, subsubkey}}, m_description(description),
      m_keystring(m_keys[0].to_string()), m_credential(names_credential(m_keys[0]))
{
	configuration_manager::instance()->register_config(this);
}

configuration_unit::~configuration_unit()
{
	configuration_manager::instance()->deregister_config(this);
}

bool configuration_unit::is_set_in_config() const
{
	return false;
}

void configuration_unit::set_set_in_config(bool) {}

void configuration_unit::alternate_key(const std::string &key, const std::string &subkey,
                                       const std::string &subsubkey)
{
	m_keys.push_back(config_key{key, subkey, subsubkey});
}

std::string configuration_unit::exported_value() const
{
	return m_credential ? uri::MASK_TEXT : value_to_yaml();
}

std::string configuration_unit::to_string() const
{
	return m_keystring + ": " +
	       (m_credential ? std::string(uri::MASK_TEXT) : value_to_string());
}

std::string configuration_unit::to_json() const
{
	Json::Value body(Json::objectValue);
	body["description"] = m_description;
	body["value"] = exported_value();
	Json::Value root(Json::objectValue);
	root[m_keystring] = body;
	return root.toStyledString();
}

void configuration_unit::from_json(const std::string &json)
{
	Json::Value root;
	Json::Reader reader;
	if(!reader.parse(json, root, true))
	{
		throw exception("Failed to parse json");
	}
	const Json::Value &value = root.isObject() ? root["value"] : Json::Value::nullSingleton();
	if(value.isNull())
	{
		throw exception("Root element does not contain a value");
	}
	if(!value.isString())
	{
		throw exception("Value is not a string");
	}
	if(!string_to_value(value.asString()))
	{
		throw exception("Unable to parse given value to expected type");
	}
}

template <>
std::string configuration_unit::get_value_string<std::vector<std::string>>(
    const std::vector<std::string> &value)
{
	std::string text = "[";
	for(size_t i = 0; i < value.size(); ++i)
	{
		if(i > 0)
		{
			text += ", ";
		}
		text += value[i];
	}
	return text + "]";
}

template <>
std::string configuration_unit::get_value_string<k8s_export_format>(const k8s_export_format &value)
{
	switch(value)
	{
	case k8s_export_format::dedicated:
		return "dedicated";
	case k8s_export_format::generic:
		return "generic";
	}
	return "(invalid)";
}
