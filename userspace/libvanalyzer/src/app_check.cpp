#include "app_check.h"

Json::Value yaml_to_json(const YAML::Node& node)
{
	switch (node.Type())
	{
	case YAML::NodeType::Map:
	{
		Json::Value object(Json::objectValue);
		for (const auto& entry : node)
		{
			object[entry.first.as<std::string>()] = yaml_to_json(entry.second);
		}
		return object;
	}
	case YAML::NodeType::Sequence:
	{
		Json::Value array(Json::arrayValue);
		for (const YAML::Node& item : node)
		{
			array.append(yaml_to_json(item));
		}
		return array;
	}
	case YAML::NodeType::Scalar:
		return Json::Value(node.as<std::string>());
	default:
		return Json::Value();
	}
}

namespace YAML
{
bool convert<app_check>::decode(const Node& node, app_check& check)
{
	if (!node.IsMap() || !node["name"].IsScalar())
	{
		return false;
	}
	check.m_name = node["name"].as<std::string>();
	if (node["check_module"].IsScalar())
	{
		check.m_check_module = node["check_module"].as<std::string>();
	}
	if (node["enabled"].IsScalar())
	{
		check.m_enabled = node["enabled"].as<bool>();
	}
	if (node["log_errors"].IsScalar())
	{
		check.m_log_errors = node["log_errors"].as<bool>();
	}
	if (node["retry"].IsScalar())
	{
		check.m_retry = node["retry"].as<bool>();
	}
	const Node pattern = node["pattern"];
	if (pattern.IsMap())
	{
		if (pattern["comm"].IsScalar())
		{
			check.m_comm_pattern = pattern["comm"].as<std::string>();
		}
		if (pattern["exe"].IsScalar())
		{
			check.m_exe_pattern = pattern["exe"].as<std::string>();
		}
		if (pattern["port"].IsScalar())
		{
			check.m_port_pattern = pattern["port"].as<uint16_t>();
		}
		if (pattern["arg"].IsScalar())
		{
			check.m_arg_pattern = pattern["arg"].as<std::string>();
		}
	}
	if (node["interval"].IsScalar())
	{
		check.m_interval = node["interval"].as<int>();
	}
	if (node["conf"].IsMap())
	{
		check.m_conf = yaml_to_json(node["conf"]);
	}
	return true;
}
}  // namespace YAML
