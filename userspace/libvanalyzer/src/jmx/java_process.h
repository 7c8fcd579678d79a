// The JMX metrics of one Java process from one helper reply: its name and
// the beans that kept at least one attribute, with the count of all
// top-level attributes offered. A plain value; a reply becomes a map from
// pid to java_process (jmx_proxy).
#pragma once

#include "jmx/java_bean.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class metric_limits;

namespace tavrixproto
{
class java_info;
}

class java_process
{
public:
	/** limits null: no filtering. Throws Json::Exception for members of the wrong kind. */
	java_process(const Json::Value &json, const std::shared_ptr<metric_limits> &limits);

	/**
	 * Writes the name and up to limit attributes over the beans in order and
	 * returns how many were written; out null writes nothing and gives 0.
	 */
	unsigned to_protobuf(tavrixproto::java_info *out, unsigned sampling, unsigned limit,
	                     const std::string &limit_type, unsigned max_limit) const;

	int32_t pid() const { return m_pid; }
	const std::string &name() const { return m_name; }
	const std::vector<java_bean> &beans() const { return m_beans; }
	uint32_t total_metrics() const { return m_total_metrics; }

private:
	int32_t m_pid = 0;
	std::string m_name;
	std::vector<java_bean> m_beans;
	uint32_t m_total_metrics = 0;
};
