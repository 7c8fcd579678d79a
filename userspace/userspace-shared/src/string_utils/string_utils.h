#pragma once

#include <string>

namespace string_utils
{
/** Removes trailing, then leading white space (isspace) in place; returns s. */
std::string &trim(std::string &s);
/**
 * Text from a peer made safe for a terminal or a log line: CR, LF and tab as
 * \r, \n and \t, every other control character (and DEL) as \xNN.
 */
std::string escape_control(const std::string &text);
} // namespace string_utils
