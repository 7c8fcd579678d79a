#include "settings/app_check.h"

#include "limits/metric_limits.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "tavrix.pb.h"
#include "uri/uri.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
log_sink s_log(__FILE__, "");
} // namespace

namespace
{
// A document's aliases share their nodes, and every use is converted anew:
// a few lines of nested aliases would expand into billions of values.
constexpr size_t MAX_JSON_NODES = 100000;
constexpr size_t MAX_JSON_DEPTH = 100;

/** The first of int, double, boolean and string that the scalar reads as. */
Json::Value scalar_to_json(const YAML::Node &node)
{
	int as_int = 0;
	if(YAML::convert<int>::decode(node, as_int))
	{
		return Json::Value(as_int);
	}
	double as_double = 0;
	if(YAML::convert<double>::decode(node, as_double))
	{
		return Json::Value(as_double);
	}
	bool as_bool = false;
	if(YAML::convert<bool>::decode(node, as_bool))
	{
		return Json::Value(as_bool);
	}
	return Json::Value(node.Scalar());
}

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
		// An empty map or sequence gives null.
		Json::Value object;
		for(const auto &entry : node)
		{
			object[entry.first.as<std::string>()] =
			    convert_node(entry.second, depth + 1, nodes);
		}
		return object;
	}
	case YAML::NodeType::Sequence:
	{
		Json::Value array;
		for(const YAML::Node &item : node)
		{
			array.append(convert_node(item, depth + 1, nodes));
		}
		return array;
	}
	case YAML::NodeType::Scalar:
		return scalar_to_json(node);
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

Json::Value app_check::to_json() const
{
	Json::Value ret(Json::objectValue);
	ret["name"] = m_name;
	if(!m_check_module.empty())
	{
		ret["check_module"] = m_check_module;
	}
	ret["conf"] = m_conf;
	if(m_interval > 0)
	{
		ret["interval"] = m_interval;
	}
	ret["log_errors"] = m_log_errors;
	ret["retry"] = m_retry;
	return ret;
}

mesos_conf_vals::mesos_conf_vals(const credentials &login_creds, const credentials &creds,
                                 const std::string &url, const std::string &login_host)
    : m_creds(creds), m_auth(login_creds, login_host, 86400)
{
	const std::string scheme = login_creds.first.empty() ? "http" : "https";
	const uri parsed(url);
	// Only scheme and host: the URI's port, path and credentials stay out.
	m_url = scheme + "://" + parsed.get_host();
}

Json::Value mesos_conf_vals::vals()
{
	Json::Value ret(Json::objectValue);
	ret["auth_token"] = m_auth.get_token();
	ret["mesos_url"] = m_url;
	ret["mesos_creds"] = m_creds.first + ":" + m_creds.second;
	return ret;
}

marathon_conf_vals::marathon_conf_vals(const credentials &login_creds, const credentials &creds,
                                       const std::string &url, const std::string &login_host)
    : m_creds(creds), m_auth(login_creds, login_host, 86400),
      m_scheme(login_creds.first.empty() ? "http" : "https")
{
	const uri parsed(url);
	m_url = m_scheme + "://" + parsed.get_host() + ":" + (m_scheme != "http" ? "8443" : "8080");
}

Json::Value marathon_conf_vals::vals()
{
	Json::Value ret(Json::objectValue);
	ret["auth_token"] = m_auth.get_token();
	ret["marathon_url"] = m_url;
	ret["marathon_creds"] = m_creds.first + ":" + m_creds.second;
	return ret;
}

void app_process::set_conf_vals(std::shared_ptr<app_process_conf_vals> &conf_vals)
{
	m_conf_vals = conf_vals;
}

bool app_process::is_solr() const
{
	return m_check.module() == "solr";
}

Json::Value app_process::to_json() const
{
	Json::Value ret(Json::objectValue);
	ret["pid"] = m_pid;
	ret["vpid"] = m_vpid;
	ret["check"] = m_check.to_json();
	Json::Value ports(Json::arrayValue);
	for(uint16_t port : m_ports)
	{
		ports.append(Json::UInt(port));
	}
	ret["ports"] = ports;
	if(is_solr() && m_solr_port != 0)
	{
		ret["solr_port"] = m_solr_port;
	}
	ret["conf_vals"] = m_conf_vals ? m_conf_vals->vals() : Json::Value(Json::objectValue);
	return ret;
}

const std::unordered_map<std::string, std::pair<app_metric::type_t, app_metric::prometheus_type_t>>
    app_metric::metric_type_mapping = {
        {"gauge", {type_t::GAUGE, prometheus_type_t::INVALID}},
        {"rate", {type_t::RATE, prometheus_type_t::INVALID}},
        {"buckets", {type_t::BUCKETS, prometheus_type_t::INVALID}},
        {"pr-c", {type_t::PROMETHEUS_RAW, prometheus_type_t::COUNTER}},
        {"pr-g", {type_t::PROMETHEUS_RAW, prometheus_type_t::GAUGE}},
        {"pr-h", {type_t::PROMETHEUS_RAW, prometheus_type_t::HISTOGRAM}},
        {"pr-s", {type_t::PROMETHEUS_RAW, prometheus_type_t::SUMMARY}},
        {"pr-u", {type_t::PROMETHEUS_RAW, prometheus_type_t::UNKNOWN}},
};

namespace
{
/** "key:value" or a bare key; a later tag replaces an earlier value of its key. */
void read_tags(const Json::Value &tags, std::map<std::string, std::string> &out)
{
	for(const Json::Value &tag : tags)
	{
		const std::string text = tag.asString();
		const size_t colon = text.find(':');
		if(colon == std::string::npos)
		{
			out[text] = "";
		}
		else
		{
			out[text.substr(0, colon)] = text.substr(colon + 1);
		}
	}
}

std::string compact(const Json::Value &value)
{
	Json::StreamWriterBuilder builder;
	builder["indentation"] = "";
	return Json::writeString(builder, value);
}

template <typename proto_t>
void tags_to_protobuf(const std::map<std::string, std::string> &tags, proto_t *proto)
{
	for(const auto &tag : tags)
	{
		tavrixproto::app_tag *out = proto->add_tags();
		out->set_key(tag.first);
		if(!tag.second.empty())
		{
			out->set_value(tag.second);
		}
	}
}

bool metric_limits_logging()
{
	return user_configured_limits::log_flags<metric_limits>::m_log.load();
}

/**
 * Offers a name to the filter, or logs its inclusion without one; true
 * when the entry is to be kept.
 */
bool allowed(const std::string &name, const std::shared_ptr<metric_limits> &limits)
{
	if(limits)
	{
		std::string filter;
		return limits->allow(name, filter, nullptr, "app_check");
	}
	user_configured_limits::log(name, "app_check", "Metrics", true, metric_limits_logging(),
	                            " ");
	return true;
}
} // namespace

app_metric::app_metric(const Json::Value &entry)
{
	m_name = entry[0].asString();
	const Json::Value &value = entry.isValidIndex(2) ? entry[2] : Json::Value::nullSingleton();
	const Json::Value &metadata =
	    entry.isValidIndex(3) ? entry[3] : Json::Value::nullSingleton();
	if(metadata.isMember("type"))
	{
		const std::string code = metadata["type"].asString();
		const auto found = metric_type_mapping.find(code);
		if(found == metric_type_mapping.end())
		{
			g_logger.format(trovi_logger::SEV_ERROR,
			                "[app_check] unknown metric type: %s", code.c_str());
			m_value = value.asDouble();
		}
		else if(found->second.first == type_t::PROMETHEUS_RAW)
		{
			m_type = type_t::PROMETHEUS_RAW;
			m_prometheus_type = found->second.second;
			m_value = value.isString() && value.asString() == "NaN"
			              ? std::numeric_limits<double>::quiet_NaN()
			              : value.asDouble();
		}
		else if(found->second.first == type_t::BUCKETS)
		{
			m_type = type_t::BUCKETS;
			for(const std::string &label : value.getMemberNames())
			{
				const Json::Value &count = value[label];
				try
				{
					m_buckets.emplace(label, count.asUInt64());
				}
				catch(const Json::Exception &e)
				{
					if(s_log.is_enabled(Poco::Message::PRIO_ERROR))
					{
						s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
						          "Cannot convert bucket value for metric "
						          "'%s' to UInt64: "
						          "\"%s\": %s; dropping. Error: %s",
						          compact(entry).c_str(), label.c_str(),
						          compact(count).c_str(), e.what());
					}
				}
			}
		}
		else
		{
			m_type = found->second.first;
			m_value = value.asDouble();
		}
	}
	else
	{
		// Without a type code the entry reads as a gauge.
		m_value = value.isNumeric() ? value.asDouble() : 0;
	}
	if(metadata.isMember("tags"))
	{
		read_tags(metadata["tags"], m_tags);
	}
}

template <typename proto_t> void app_metric::to_protobuf(proto_t *proto) const
{
	proto->set_name(m_name);
	proto->set_type(static_cast<tavrixproto::app_metric_type>(m_type));
	if(m_type == type_t::BUCKETS)
	{
		for(const auto &bucket : m_buckets)
		{
			tavrixproto::app_metric_bucket *out = proto->add_buckets();
			out->set_label(bucket.first);
			out->set_count(bucket.second);
		}
	}
	else
	{
		proto->set_value(m_value);
		if(m_type == type_t::PROMETHEUS_RAW)
		{
			proto->set_prometheus_type(
			    static_cast<tavrixproto::prometheus_type>(m_prometheus_type));
		}
	}
	tags_to_protobuf(m_tags, proto);
}

template void app_metric::to_protobuf(tavrixproto::app_metric *) const;
template void app_metric::to_protobuf(tavrixproto::prom_metric *) const;

app_service_check::app_service_check(const Json::Value &entry)
{
	m_status = entry["status"].asUInt();
	m_name = entry["check"].asString();
	if(entry.isMember("tags"))
	{
		read_tags(entry["tags"], m_tags);
	}
	if(entry.isMember("message") && entry["message"].isString())
	{
		m_message = entry["message"].asString();
	}
}

template <typename proto_t> void app_service_check::to_protobuf_as_metric(proto_t *proto) const
{
	proto->set_name(m_name);
	proto->set_value(m_status == tavrixproto::APP_CHECK_VALUE_OK ? 1.0 : 0.0);
	tags_to_protobuf(m_tags, proto);
}

template void app_service_check::to_protobuf_as_metric(tavrixproto::app_metric *) const;
template void app_service_check::to_protobuf_as_metric(tavrixproto::prom_metric *) const;

void app_service_check::to_protobuf(tavrixproto::app_check *proto) const
{
	proto->set_name(m_name);
	proto->set_value(static_cast<tavrixproto::app_check_value>(m_status));
	tags_to_protobuf(m_tags, proto);
}

app_check_data::app_check_data(const Json::Value &reply,
                               const std::shared_ptr<metric_limits> &limits)
{
	m_pid = reply["pid"].asInt();
	m_expiration_ts = reply["expiration_ts"].asUInt64();
	if(reply.isMember("display_name"))
	{
		m_process_name = reply["display_name"].asString();
	}
	if(reply.isMember("metrics"))
	{
		for(const Json::Value &entry : reply["metrics"])
		{
			if(!entry.isArray() || entry.empty() ||
			   !entry[0].isConvertibleTo(Json::stringValue))
			{
				continue;
			}
			if(allowed(entry[0].asString(), limits))
			{
				m_metrics.emplace_back(entry);
			}
			++m_total_metrics;
		}
	}
	if(reply.isMember("service_checks"))
	{
		for(const Json::Value &entry : reply["service_checks"])
		{
			if(!entry.isObject() || !entry.isMember("check") ||
			   !entry["check"].isConvertibleTo(Json::stringValue))
			{
				continue;
			}
			if(allowed(entry["check"].asString(), limits))
			{
				m_service_checks.emplace_back(entry);
			}
			++m_total_metrics;
		}
	}
}

template <typename proto_t>
uint32_t app_check_data::to_protobuf(proto_t *proto, uint32_t &budget, uint32_t limit) const
{
	const bool log_over = metric_limits_logging();
	if(budget == 0 && !log_over)
	{
		return 0;
	}
	uint32_t count = 0;
	// True when the caller is to stop: the budget is spent and nobody asked for the rest.
	auto write = [&](const std::string &name, auto fill)
	{
		if(budget == 0)
		{
			g_logger.format(trovi_logger::SEV_INFO,
			                "[app_check] metric over limit (total, %u max): %s", limit,
			                name.c_str());
			return false;
		}
		fill(proto->add_metrics());
		--budget;
		++count;
		return budget == 0 && !log_over;
	};
	for(const app_metric &metric : m_metrics)
	{
		if(write(metric.name(), [&](auto *out) { metric.to_protobuf(out); }))
		{
			return count;
		}
	}
	for(const app_service_check &check : m_service_checks)
	{
		if(write(check.name(), [&](auto *out) { check.to_protobuf_as_metric(out); }))
		{
			return count;
		}
	}
	return count;
}

template uint32_t app_check_data::to_protobuf(tavrixproto::app_info *, uint32_t &, uint32_t) const;
template uint32_t app_check_data::to_protobuf(tavrixproto::prometheus_info *, uint32_t &,
                                              uint32_t) const;
