#include "rules/object_filter_config.h"

#include "config/yaml_configuration.h"
#include "containers/trovi_container_info.h"
#include "logging/log_sink.h"

#include <cstdlib>
#include <unordered_map>

static log_sink s_log(__FILE__, "");

namespace object_filter_config
{
const std::string CONTAINER_LABEL_PREFIX = "container.label";
const std::string K8S_ANNOTATION_PREFIX = "kubernetes.pod.annotation";

namespace
{
bool starts_with(const std::string &text, const std::string &prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}

/** A brace token written without quotes is a one-key YAML map: its first scalar key in braces. */
bool token_or_scalar(const YAML::Node &value, std::string &out)
{
	if(value.IsMap())
	{
		out.clear();
		for(const auto &entry : value)
		{
			if(entry.first.IsScalar())
			{
				out = "{" + entry.first.as<std::string>() + "}";
				break;
			}
		}
		return true;
	}
	if(value.IsScalar())
	{
		out = value.as<std::string>();
		return true;
	}
	return false;
}

int node_type(const YAML::Node &node)
{
	return node.IsDefined() ? static_cast<int>(node.Type()) : 0;
}
} // namespace

std::string port_filter_rule::to_string() const
{
	std::string text = m_include ? "include " : "exclude ";
	if(m_use_set)
	{
		text += "set: ";
		for(uint16_t port : m_ports)
		{
			text += std::to_string(port) + " ";
		}
	}
	else
	{
		text +=
		    "range: " + std::to_string(m_range_start) + "-" + std::to_string(m_range_end);
	}
	return text;
}

filter_condition::param_type filter_condition::param2type(const std::string &name)
{
	static const std::unordered_map<std::string, param_type> s_types = {
	    {"port", PORT},
	    {"container.image", CONTAINER_IMAGE},
	    {"container.name", CONTAINER_NAME},
	    {CONTAINER_LABEL_PREFIX, CONTAINER_LABEL},
	    {"process.name", PROCESS_NAME},
	    {"process.cmdline", PROCESS_CMDLINE},
	    {"appcheck.match", APP_CHECK_MATCH},
	    {"has_metrics", HAS_METRICS},
	    {K8S_ANNOTATION_PREFIX, K8S_ANNOTATION},
	    {"all", ALL},
	    {"always", ALL},
	};
	auto it = s_types.find(name);
	if(it != s_types.end())
	{
		return it->second;
	}
	if(starts_with(name, CONTAINER_LABEL_PREFIX))
	{
		return CONTAINER_LABEL;
	}
	if(starts_with(name, K8S_ANNOTATION_PREFIX))
	{
		return K8S_ANNOTATION;
	}
	return name.empty() ? NONE : TAG;
}

std::string filter_condition::to_string() const
{
	switch(m_param_type)
	{
	case PORT:
	{
		std::string text = "Port filter\n";
		for(size_t i = 0; i < m_port_match.size(); ++i)
		{
			text += "\tRule " + std::to_string(i) + ": " + m_port_match[i].to_string();
		}
		return text;
	}
	case CONTAINER_IMAGE:
		return "Container Image Glob: " + m_pattern;
	case CONTAINER_NAME:
		return "Container Name Glob: " + m_pattern;
	case CONTAINER_LABEL:
		return "Container Label: " + m_param + ": " + m_pattern;
	case PROCESS_NAME:
		return "Process Name Glob: " + m_pattern;
	case PROCESS_CMDLINE:
		return "Process Cmdline Glob: " + m_pattern;
	case APP_CHECK_MATCH:
		return "App Check Glob: " + m_pattern;
	case HAS_METRICS:
		return "Has Metrics";
	case K8S_ANNOTATION:
		return "K8s Annotation: " + m_param + ": " + m_pattern;
	case TAG:
		return "Tag: " + m_param + ": " + m_pattern;
	case ALL:
		return "All";
	case NONE:
		break;
	}
	return "";
}

std::string filter_rule::to_string() const
{
	std::string text = m_include ? "INCLUDE" : "EXCLUDE";
	for(size_t i = 0; i < m_cond.size(); ++i)
	{
		text += "\n\tCondition " + std::to_string(i) + ": " + m_cond[i].to_string();
	}
	return text;
}

bool has_tokens(const std::string &text)
{
	const size_t open = text.find('{');
	const size_t close = text.find('}');
	return open != std::string::npos && close != std::string::npos && open < close;
}

std::vector<std::string> get_str_tokens(const std::string &text)
{
	std::vector<std::string> tokens;
	size_t pos = 0;
	while(true)
	{
		const size_t open = text.find('{', pos);
		if(open == std::string::npos)
		{
			break;
		}
		const size_t close = text.find('}', open);
		if(close == std::string::npos)
		{
			break;
		}
		tokens.push_back(text.substr(open + 1, close - open - 1));
		pos = close + 1;
	}
	return tokens;
}

void register_annotations(const std::vector<filter_rule> &rules, const std::string &name,
                          tag_tokens tags, const std::function<void(const std::string &)> &reg)
{
	const auto each_token = [&name, &reg](const std::string &text, const char *fmt)
	{
		for(const std::string &token : get_str_tokens(text))
		{
			reg(token);
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, fmt, name.c_str(),
			          token.c_str());
		}
	};
	for(const filter_rule &rule : rules)
	{
		for(const filter_condition &cond : rule.m_cond)
		{
			if(cond.m_param_type == filter_condition::K8S_ANNOTATION ||
			   cond.m_param_type == filter_condition::TAG)
			{
				reg(cond.m_param);
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "%s: registering annotation %s", name.c_str(),
				          cond.m_param.c_str());
			}
		}
		const rule_config &config = rule.m_config;
		if(config.m_port_subst)
		{
			each_token(config.m_port, "%s: registering port annotation %s");
		}
		if(config.m_path_subst)
		{
			each_token(config.m_path, "%s: registering path annotation %s");
		}
		if(config.m_options_subst)
		{
			for(const auto &option : config.m_options)
			{
				each_token(option.second, "%s: registering option annotation %s");
			}
		}
		if(tags == tag_tokens::registered && config.m_tags_subst)
		{
			for(const auto &tag : config.m_tags)
			{
				each_token(tag.second, "%s: registering tag annotation %s");
			}
		}
	}
}

bool portdef_to_pfrule(const std::string &text, port_filter_rule &rule)
{
	const size_t dash = text.find('-');
	rule.m_range_start =
	    static_cast<uint16_t>(strtol(text.substr(0, dash).c_str(), nullptr, 10));
	rule.m_range_end =
	    dash == std::string::npos
	        ? rule.m_range_start
	        : static_cast<uint16_t>(strtol(text.substr(dash + 1).c_str(), nullptr, 10));
	rule.m_use_set = false;
	rule.m_include = false;
	rule.m_ports.clear();
	return true;
}

bool portdef_to_pfrule(const YAML::Node &node, port_filter_rule &rule)
{
	if(!node.IsDefined())
	{
		return false;
	}
	if(node.IsSequence())
	{
		rule.m_use_set = true;
		rule.m_include = false;
		rule.m_range_start = 0;
		rule.m_range_end = 0;
		for(const YAML::Node &item : node)
		{
			if(!item.IsScalar())
			{
				continue;
			}
			const uint16_t port = item.as<uint16_t>();
			if(port != 0)
			{
				rule.m_ports.insert(port);
			}
		}
		return true;
	}
	if(node.IsScalar())
	{
		return portdef_to_pfrule(node.as<std::string>(), rule);
	}
	return false;
}

const std::string *get_cont_label(const trovi_container_info *container, const std::string &name)
{
	if(container == nullptr)
	{
		return nullptr;
	}
	const auto it = container->m_labels.find(name);
	return it == container->m_labels.end() ? nullptr : &it->second;
}

object_filter_config_data::object_filter_config_data(const std::string &description,
                                                     const std::string &key,
                                                     const std::string &subkey,
                                                     const std::string &subsubkey)
    : configuration_unit(key, subkey, subsubkey, description)
{
}

std::string object_filter_config_data::value_to_string() const
{
	std::string text;
	for(size_t i = 0; i < m_data.size(); ++i)
	{
		text += "\nRule " + std::to_string(i) + ": " + m_data[i].to_string();
	}
	return text;
}

bool object_filter_config_data::string_to_value(const std::string &)
{
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "string_to_value() unsupported for object_filter_config_data");
	return false;
}

void object_filter_config_data::init(const yaml_configuration &raw_config)
{
	using rule_list = std::vector<filter_rule>;
	if(!get_subsubkey().empty())
	{
		m_data = raw_config.get_first_deep_sequence<rule_list>(get_key(), get_subkey(),
		                                                       get_subsubkey());
	}
	else if(!get_subkey().empty())
	{
		m_data = raw_config.get_first_deep_sequence<rule_list>(get_key(), get_subkey());
	}
	else
	{
		m_data = raw_config.get_first_deep_sequence<rule_list>(get_key());
	}
}
} // namespace object_filter_config

namespace YAML
{
using namespace object_filter_config;

bool convert<port_filter_rule>::decode(const Node &node, port_filter_rule &rule)
{
	if(!node.IsDefined() || !node.IsMap())
	{
		return false;
	}
	for(const auto &entry : node)
	{
		if(!entry.first.IsScalar())
		{
			continue;
		}
		port_filter_rule candidate;
		if(portdef_to_pfrule(entry.second, candidate))
		{
			candidate.m_include = entry.first.as<std::string>() == "include";
			rule = std::move(candidate);
			return true;
		}
	}
	return false;
}

bool convert<rule_config>::decode(const Node &node, rule_config &config)
{
	if(!node.IsMap())
	{
		return false;
	}
	config.m_options_subst = false;
	config.m_tags_subst = false;
	for(const auto &entry : node)
	{
		if(!entry.first.IsScalar())
		{
			continue;
		}
		const std::string key = entry.first.as<std::string>();
		const Node &value = entry.second;
		if(key == "port_filter" && value.IsSequence())
		{
			std::vector<port_filter_rule> rules;
			for(const Node &item : value)
			{
				rules.push_back(item.as<port_filter_rule>());
			}
			config.m_port_rules = std::move(rules);
		}
		else if(key == "path")
		{
			if(token_or_scalar(value, config.m_path))
			{
				config.m_path_subst = has_tokens(config.m_path);
			}
		}
		else if(key == "port")
		{
			if(token_or_scalar(value, config.m_port))
			{
				config.m_port_subst = has_tokens(config.m_port);
			}
		}
		else if(key == "tags")
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Tags type: %d",
			          node_type(value));
			if(!value.IsMap())
			{
				continue;
			}
			for(const auto &tag : value)
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Tags item type 1: %d, type 2: %d", node_type(tag.first),
				          node_type(tag.second));
				std::string text;
				if(!tag.first.IsScalar() || !token_or_scalar(tag.second, text))
				{
					continue;
				}
				config.m_tags_subst = config.m_tags_subst || has_tokens(text);
				config.m_tags[tag.first.as<std::string>()] = text;
			}
		}
		else if(value.IsScalar())
		{
			const std::string text = value.as<std::string>();
			config.m_options_subst = config.m_options_subst || has_tokens(text);
			config.m_options[key] = text;
		}
	}
	return true;
}

bool convert<filter_rule>::decode(const Node &node, filter_rule &rule)
{
	if(!node.IsDefined() || !node.IsMap())
	{
		return false;
	}
	for(const auto &entry : node)
	{
		if(!entry.first.IsScalar())
		{
			continue;
		}
		filter_rule candidate;
		candidate.m_name = entry.first.as<std::string>();
		candidate.m_include = candidate.m_name == "include";
		const Node &value = entry.second;
		if(value.IsScalar())
		{
			filter_condition cond;
			cond.m_param = value.as<std::string>();
			cond.m_param_type = filter_condition::param2type(cond.m_param);
			if(cond.m_param_type == filter_condition::ALL)
			{
				candidate.m_cond.push_back(std::move(cond));
				rule = std::move(candidate);
				return true;
			}
			if(cond.m_param_type != filter_condition::NONE)
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "Rule condition %s requires comparison value",
				          cond.m_param.c_str());
			}
			continue;
		}
		if(!value.IsMap())
		{
			continue;
		}
		for(const auto &item : value)
		{
			if(!item.first.IsScalar())
			{
				continue;
			}
			const std::string key = item.first.as<std::string>();
			if(key == "conf")
			{
				if(!item.second.IsDefined() || item.second.IsNull())
				{
					throw InvalidNode(key);
				}
				candidate.m_config = item.second.as<rule_config>();
				continue;
			}
			filter_condition cond;
			cond.m_param = key;
			if(!key.empty())
			{
				cond.m_param_type = filter_condition::param2type(key);
				if(cond.m_param_type == filter_condition::CONTAINER_LABEL)
				{
					// A bare "container.label" names no label: substr throws
					// out_of_range.
					cond.m_param =
					    key.substr(CONTAINER_LABEL_PREFIX.size() + 1);
				}
				else if(cond.m_param_type == filter_condition::PORT)
				{
					port_filter_rule port_rule;
					portdef_to_pfrule(item.second, port_rule);
					port_rule.m_include = true;
					cond.m_port_match.push_back(std::move(port_rule));
				}
			}
			if(item.second.IsScalar())
			{
				cond.m_pattern = item.second.as<std::string>();
			}
			candidate.m_cond.push_back(std::move(cond));
		}
		if(!candidate.m_cond.empty())
		{
			rule = std::move(candidate);
			return true;
		}
	}
	return false;
}
} // namespace YAML
