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

/**
 * Appends value to text exactly as JsonCpp's FastWriter writes it, without
 * the line feed that closes its text: the writer's member lists and
 * temporary texts cost more than the values themselves on a large document.
 */
void append_compact_json(const Json::Value &value, std::string &text);
