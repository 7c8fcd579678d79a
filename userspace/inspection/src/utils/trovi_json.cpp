#include "utils/trovi_json.h"

#include <json/json.h>

std::string get_json_string(const Json::Value &object, const std::string &key)
{
	if(!object.isObject() || !object.isMember(key))
	{
		return "";
	}
	const Json::Value &member = object[key];
	if(member.isNull() || !member.isConvertibleTo(Json::stringValue))
	{
		return "";
	}
	return member.asString();
}
