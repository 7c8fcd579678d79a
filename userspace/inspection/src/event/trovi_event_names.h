#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct zek_param_info;

/**
 * Event-type names over the event table (368 types; even types are enter
 * events, odd types exit events, and an enter/exit pair shares its name).
 */
namespace trovi_utils
{
constexpr uint16_t EVENT_TYPE_COUNT = 368;

/** The name of an event type, "NA" outside the table. */
std::string event_name_by_id(uint16_t type);

/** Appends, in type order, every event type whose name is in names; unknown names add nothing. */
void parse_suppressed_types(const std::vector<std::string> &names, std::vector<uint16_t> *types);

/**
 * The longest parameter name of any event type that text starts with, or
 * null; among equal lengths the first in table order (type, then index).
 */
const zek_param_info *find_longest_matching_evt_param(const std::string &text);
} // namespace trovi_utils
