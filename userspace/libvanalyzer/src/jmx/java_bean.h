// One managed bean of a Java process as the helper reports it, holding the
// top-level attributes the user's metric filters kept and the count of all
// it offered. A plain value owned by its process.
#pragma once

#include "jmx/java_bean_attribute.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class metric_limits;

namespace tavrixproto
{
class jmx_bean;
}

class java_bean
{
public:
	/** limits null: every attribute stays. Throws Json::Exception for members of the wrong
	 * kind. */
	java_bean(const Json::Value &json, const std::shared_ptr<metric_limits> &limits);

	/**
	 * Writes at most limit attributes (sub-attributes come with theirs) and
	 * returns how many; limit_type and max_limit only name the limit in the
	 * over-limit log line. out null writes nothing.
	 */
	unsigned to_protobuf(tavrixproto::jmx_bean *out, unsigned sampling, unsigned limit,
	                     const std::string &limit_type, unsigned max_limit) const;

	const std::string &name() const { return m_name; }
	const std::vector<java_bean_attribute> &attributes() const { return m_attributes; }
	uint32_t total_metrics() const { return m_total_metrics; }
	/** Whether the user's limits log each keep-or-drop decision. */
	static bool decision_log_active();

private:
	std::string m_name;
	std::vector<java_bean_attribute> m_attributes;
	uint32_t m_total_metrics = 0;
};
