#include "jmx/java_process.h"

#include "tavrix.pb.h"

java_process::java_process(const Json::Value &json, const std::shared_ptr<metric_limits> &limits)
{
	m_pid = json["pid"].asInt();
	m_name = json["name"].asString();
	for(const Json::Value &bean_json : json["beans"])
	{
		java_bean bean(bean_json, limits);
		m_total_metrics += bean.total_metrics();
		if(!bean.attributes().empty())
		{
			m_beans.push_back(std::move(bean));
		}
	}
}

unsigned java_process::to_protobuf(tavrixproto::java_info *out, unsigned sampling, unsigned limit,
                                   const std::string &limit_type, unsigned max_limit) const
{
	if(out == nullptr)
	{
		return 0;
	}
	out->set_process_name(m_name);
	unsigned written = 0;
	for(const java_bean &bean : m_beans)
	{
		if(written >= limit)
		{
			break;
		}
		written += bean.to_protobuf(out->add_beans(), sampling, limit - written, limit_type,
		                            max_limit);
	}
	return written;
}
