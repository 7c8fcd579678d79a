// Text from a peer made safe for a log line or a terminal, for every
// library of the agent: a peer must not forge, break or flood log lines.
#pragma once

#include <cstddef>
#include <string>

namespace string_utils
{
/**
 * Text from a peer made safe for a terminal or a log line: CR, LF and tab as
 * \r, \n and \t, every other control character (and DEL) as \xNN. Past
 * max_bytes of the text the rest is left out and "... (N bytes)" ends it.
 */
std::string escape_control(const std::string &text, size_t max_bytes = std::string::npos);
} // namespace string_utils
