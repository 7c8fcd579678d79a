#pragma once

#include <string>

namespace Json
{
class Value;
}

/**
 * The member as text: "" when it is missing, null or not convertible
 * (strings, numbers and booleans convert as JsonCpp converts them).
 */
std::string get_json_string(const Json::Value &object, const std::string &key);
