// Readers of Kubernetes documents: a missing or mistyped member reads as
// missing (null, empty text, 0 or false), never as JsonCpp's own error, since
// the documents come from a server or a capture file we do not control.
#pragma once

#include <cstdint>
#include <string>

namespace Json
{
class Value;
}

namespace k8s_json
{
/** The member of that name, or null when object is not an object or lacks it. */
const Json::Value &member(const Json::Value &object, const char *name);

/** Whether the value reads as text: a string, number or boolean. */
bool is_text(const Json::Value &value);

/** The value as text when it is a string, number or boolean; otherwise empty. */
std::string as_text(const Json::Value &value);

/** The value when it is a whole number from 0 to 2^32-1; otherwise 0. */
uint32_t as_port(const Json::Value &value);

/** Sets out and returns true when the value is a whole number in the signed 32-bit range. */
bool as_int32(const Json::Value &value, int32_t &out);
} // namespace k8s_json
