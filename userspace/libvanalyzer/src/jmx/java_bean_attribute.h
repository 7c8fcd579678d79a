// One attribute of a managed bean as the Java metrics helper reports it: a
// number, or a composite of sub-attributes, with the helper's unit, scale,
// type and segmenting tags. A plain value owned by its bean.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavrixproto
{
class jmx_attribute;
}

class java_bean_attribute
{
public:
	/** Composite attributes nest no deeper; deeper levels are not read. */
	static constexpr unsigned MAX_SUBATTRIBUTE_DEPTH = 16;

	/** Throws Json::Exception for a member of the wrong kind (name, segment_by). */
	explicit java_bean_attribute(const Json::Value &json, unsigned depth = 0);

	/** Counters are divided by sampling: a reply is written into that many samples. */
	void to_protobuf(tavrixproto::jmx_attribute *out, unsigned sampling) const;

	const std::string &name() const { return m_name; }
	const std::string &alias() const { return m_alias; }
	double value() const { return m_value; }
	uint16_t unit() const { return m_unit; }
	uint16_t scale() const { return m_scale; }
	uint16_t type() const { return m_type; }
	const std::vector<java_bean_attribute> &subattributes() const { return m_subattributes; }
	const std::map<std::string, std::string> &segment_by() const { return m_segment_by; }

private:
	std::string m_name;
	std::string m_alias;
	double m_value = 0;
	uint16_t m_unit = 0;
	uint16_t m_scale = 0;
	uint16_t m_type = 0;
	std::vector<java_bean_attribute> m_subattributes;
	std::map<std::string, std::string> m_segment_by;
};
