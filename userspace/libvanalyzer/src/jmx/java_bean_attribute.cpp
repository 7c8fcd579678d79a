/*
 * Reads an attribute from the helper's JSON and writes it to the protobuf message, both
 * recursively for composites. Reading tolerates odd enumeration numbers and values by falling back
 * to 0, and writing leaves out a unit, scale or type that is 0. Sampling is applied while writing,
 * so the record keeps the number as reported.
 */
#include "jmx/java_bean_attribute.h"

#include "tavrix.pb.h"

namespace
{
constexpr uint16_t JMX_COUNTER = 1;

// The helper's number for an enumeration, or 0 (unset) for one outside it:
// proto2 enumerations are closed and their setters refuse such numbers.
uint16_t enum_member(const Json::Value &json, const char *key, bool (*is_valid)(int))
{
	// The convertibility test keeps asUInt from throwing: -1 or a text gives 0 here.
	if(!json.isMember(key) || !json[key].isConvertibleTo(Json::uintValue))
	{
		return 0;
	}
	const Json::UInt number = json[key].asUInt();
	// The range is checked before the cast, so 70000 becomes 0 instead of being cut to 4464.
	return number <= UINT16_MAX && is_valid(static_cast<int>(number))
	           ? static_cast<uint16_t>(number)
	           : 0;
}

bool is_number(const Json::Value &value)
{
	return value.type() == Json::intValue || value.type() == Json::uintValue ||
	       value.type() == Json::realValue;
}
} // namespace

java_bean_attribute::java_bean_attribute(const Json::Value &json, unsigned depth)
{
	m_name = json["name"].asString();
	if(json.isMember("alias"))
	{
		m_alias = json["alias"].asString();
	}
	m_unit = enum_member(json, "unit", tavrixproto::unit_IsValid);
	m_scale = enum_member(json, "scale", tavrixproto::scale_IsValid);
	m_type = enum_member(json, "type", tavrixproto::jmx_metric_type_IsValid);
	if(json.isMember("value"))
	{
		const Json::Value &value = json["value"];
		// A value that is no number, such as the string "12", leaves m_value at 0, and any
		// subattributes beside it are not read.
		if(is_number(value))
		{
			m_value = value.asDouble();
		}
	}
	else if(json.isMember("subattributes") && depth < MAX_SUBATTRIBUTE_DEPTH)
	{
		// The top level has depth 0, so the deepest attributes read have depth 16; composites
		// there stay without children.
		for(const Json::Value &sub : json["subattributes"])
		{
			m_subattributes.emplace_back(sub, depth + 1);
		}
	}
	if(json.isMember("segment_by"))
	{
		const Json::Value &tags = json["segment_by"];
		if(!tags.isObject() && !tags.isNull())
		{
			throw Json::LogicError("segment_by of attribute " + m_name +
			                       " is not an object");
		}
		for(auto tag = tags.begin(); tag != tags.end(); ++tag)
		{
			m_segment_by[tag.name()] = tag->asString();
		}
	}
}

void java_bean_attribute::to_protobuf(tavrixproto::jmx_attribute *out, unsigned sampling) const
{
	out->set_name(m_name);
	if(!m_alias.empty())
	{
		out->set_alias(m_alias);
	}
	if(m_unit != 0)
	{
		out->set_unit(static_cast<tavrixproto::unit>(m_unit));
	}
	if(m_scale != 0)
	{
		out->set_scale(static_cast<tavrixproto::scale>(m_scale));
	}
	if(m_type != 0)
	{
		out->set_type(static_cast<tavrixproto::jmx_metric_type>(m_type));
	}
	for(const auto &tag : m_segment_by)
	{
		tavrixproto::statsd_tag *segment = out->add_segment_by();
		segment->set_key(tag.first);
		segment->set_value(tag.second);
	}
	if(m_subattributes.empty())
	{
		// A counter of 120 with sampling 10 is written as 12. Sampling 0 or 1 leaves the value
		// whole, which also avoids a division by zero.
		out->set_value(m_type == JMX_COUNTER && sampling > 1 ? m_value / sampling
		                                                     : m_value);
		return;
	}
	for(const java_bean_attribute &sub : m_subattributes)
	{
		sub.to_protobuf(out->add_subattributes(), sampling);
	}
}
