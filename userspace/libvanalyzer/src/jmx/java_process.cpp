/*
 * Builds a process record from its JSON, dropping beans left without attributes but still adding
 * their offered attributes to the total.
 */
#include "jmx/java_process.h"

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
