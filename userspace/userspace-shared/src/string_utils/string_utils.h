#pragma once

// escape_control, for every log line that shows a peer's text.
#include "utils/escape_control.h"

#include <string>

namespace string_utils
{
/** Removes trailing, then leading white space (isspace) in place; returns s. */
std::string &trim(std::string &s);
/**
 * The text as well-formed UTF-8: each byte that starts no well-formed
 * sequence (stray, truncated, overlong, surrogate, past U+10FFFF) becomes
 * U+FFFD, everything else is kept. For copying unchecked text into a proto3
 * string, which the receiver refuses to parse otherwise.
 */
std::string to_valid_utf8(const std::string &text);
} // namespace string_utils
