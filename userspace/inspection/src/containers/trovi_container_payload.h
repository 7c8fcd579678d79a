// Reads the "container" object of a container event's JSON payload into a
// record: every member is optional, and a member of the wrong kind leaves
// the record's default with a message naming the member (the value is shown
// only when it is a scalar, so labels and environments never reach the log).
#pragma once

#include <cstdint>
#include <string>

class trovi_container_info;

namespace Json
{
class Value;
}

// The container event payload of info: one compact JSON object with its
// "container" member, ended by a line feed.
std::string write_container_payload(const trovi_container_info &info);

// False when "ip" is present but not a dotted IPv4 address; the record then
// holds every other member.
bool read_container_payload(const Json::Value &container, trovi_container_info *info);

// Sets the record's runtime from a number of outside origin; false (record
// unchanged) for a number no runtime has.
bool set_container_type(uint32_t value, trovi_container_info *info);
