// Symbolic names of error codes, signals, parameter types, print formats and
// capability bits, as fields and logs show them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Capability names by bit number (41 entries, "CAP_CHOWN" to "CAP_CHECKPOINT_RESTORE").
extern const std::vector<std::string> g_capability_names;

namespace trovi_utils
{
/**
 * The name of a system call's negative result (-2 gives "ENOENT"); "" for 0,
 * positive codes, codes below -530 and numbers without a name of their own.
 */
const char *errno_to_str(int code);
/** "SIGHUP" to "SIGSYS" for 1 to 31 (x86-64 numbering); null otherwise. */
const char *signal_to_str(uint8_t signal);
/** The names of the set bits in bit order, joined by single blanks. */
std::string caps_to_string(uint64_t caps);
/** Every named capability bit set. */
uint64_t get_max_caps();
} // namespace trovi_utils

/** The event table's parameter-type name; "<NA>" above 46. */
const char *param_type_to_string(uint32_t type);
/** The event table's print-format name; "NA" above 6. */
const char *print_format_to_string(uint32_t format);
