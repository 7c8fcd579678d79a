// Facts about the host and the running process that the inspector reads
// once, and its debugging aids.
#pragma once

#include <cstdint>
#include <string>

/** The host name (up to 256 bytes), "" when it cannot be read. */
std::string trovi_gethostname();

/**
 * last + 1 of the first "first-last" line of /sys/devices/system/cpu/possible
 * when first is 0; 0 when first is not 0, when there is no such line (a
 * single CPU reads "0") or when the file cannot be read.
 */
uint32_t read_num_possible_cpus();

/** The capture library's debug-log callback: msg at debug severity through g_logger. */
void trovi_morv_debug_log_fn(const char *msg);

namespace trovi_utils
{
/** Logs the calling thread's stack at info severity through g_logger. */
void bt();
} // namespace trovi_utils
