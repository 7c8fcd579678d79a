#pragma once

#include <cstdint>
#include <vector>

class filter_check_info;

namespace trovi_utils
{
/**
 * Wall-clock time in nanoseconds since the epoch, at microsecond resolution,
 * from the trovi system-call table.
 */
uint64_t get_current_time_ns();
/** Appends the descriptions of the library's field families (g_filterlist) in order. */
void get_filtercheck_fields_info(std::vector<const filter_check_info *> &list);
} // namespace trovi_utils
