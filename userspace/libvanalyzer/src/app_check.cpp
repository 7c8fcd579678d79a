#include "app_check.h"

namespace
{
// A document's aliases share their nodes, and every use is converted anew:
// a few lines of nested aliases would expand into billions of values.
constexpr size_t MAX_JSON_NODES = 100000;
constexpr size_t MAX_JSON_DEPTH = 100;

Json::Value convert_node(const YAML::Node &node, size_t depth, size_t &nodes)
{
	if(++nodes > MAX_JSON_NODES || depth > MAX_JSON_DEPTH)
	{
		throw YAML::Exception(node.Mark(), "structure too large to convert (more than " +
		                                       std::to_string(MAX_JSON_NODES) +
		                                       " values or " +
		                                       std::to_string(MAX_JSON_DEPTH) + " levels)");
	}
	switch(node.Type())
	{
	case YAML::NodeType::Map:
	{
		Json::Value object(Json::objectValue);
		for(const auto &entry : node)
		{
			object[entry.first.as<std::string>()] =
			    convert_node(entry.second, depth + 1, nodes);
		}
		return object;
	}
	case YAML::NodeType::Sequence:
	{
		Json::Value array(Json::arrayValue);
		for(const YAML::Node &item : node)
		{
			array.append(convert_node(item, depth + 1, nodes));
		}
		return array;
	}
	case YAML::NodeType::Scalar:
		return Json::Value(node.as<std::string>());
	default:
		return Json::Value();
	}
}
} // namespace

Json::Value yaml_to_json(const YAML::Node &node)
{
	size_t nodes = 0;
	return convert_node(node, 0, nodes);
}

namespace
{
/** The entry under key, or an undefined node (a missing key's node throws on type queries). */
YAML::Node field(const YAML::Node &node, const char *key)
{
	const YAML::Node value = node[key];
	return value.IsDefined() ? value : YAML::Node(YAML::NodeType::Undefined);
}
} // namespace

namespace YAML
{
bool convert<app_check>::decode(const Node &node, app_check &check)
{
	if(!node.IsMap() || !field(node, "name").IsScalar())
	{
		return false;
	}
	check.m_name = field(node, "name").as<std::string>();
	if(field(node, "check_module").IsScalar())
	{
		check.m_check_module = field(node, "check_module").as<std::string>();
	}
	if(field(node, "enabled").IsScalar())
	{
		check.m_enabled = field(node, "enabled").as<bool>();
	}
	if(field(node, "log_errors").IsScalar())
	{
		check.m_log_errors = field(node, "log_errors").as<bool>();
	}
	if(field(node, "retry").IsScalar())
	{
		check.m_retry = field(node, "retry").as<bool>();
	}
	const Node pattern = field(node, "pattern");
	if(pattern.IsMap())
	{
		if(field(pattern, "comm").IsScalar())
		{
			check.m_comm_pattern = field(pattern, "comm").as<std::string>();
		}
		if(field(pattern, "exe").IsScalar())
		{
			check.m_exe_pattern = field(pattern, "exe").as<std::string>();
		}
		if(field(pattern, "port").IsScalar())
		{
			check.m_port_pattern = field(pattern, "port").as<uint16_t>();
		}
		if(field(pattern, "arg").IsScalar())
		{
			check.m_arg_pattern = field(pattern, "arg").as<std::string>();
		}
	}
	if(field(node, "interval").IsScalar())
	{
		check.m_interval = field(node, "interval").as<int>();
	}
	if(field(node, "conf").IsMap())
	{
		check.m_conf = yaml_to_json(field(node, "conf"));
	}
	return true;
}
} // namespace YAML
