#include "k8s/k8s_json.h"

#include <json/value.h>

namespace k8s_json
{
const Json::Value &member(const Json::Value &object, const char *name)
{
	static const Json::Value s_null;
	if(!object.isObject())
	{
		return s_null;
	}
	const Json::Value *found = object.find(name, name + std::char_traits<char>::length(name));
	return found != nullptr ? *found : s_null;
}

bool is_text(const Json::Value &value)
{
	return !value.isNull() && value.isConvertibleTo(Json::stringValue);
}

std::string as_text(const Json::Value &value)
{
	return is_text(value) ? value.asString() : std::string();
}

uint32_t as_port(const Json::Value &value)
{
	return value.isUInt() ? value.asUInt() : 0;
}

bool as_int32(const Json::Value &value, int32_t &out)
{
	if(!value.isInt())
	{
		return false;
	}
	out = value.asInt();
	return true;
}
} // namespace k8s_json
