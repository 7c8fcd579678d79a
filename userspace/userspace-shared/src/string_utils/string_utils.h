#pragma once

#include <string>

namespace string_utils
{
/** Removes trailing, then leading white space (isspace) in place; returns s. */
std::string &trim(std::string &s);
/**
 * Text from a peer made safe for a terminal or a log line: CR, LF and tab as
 * \r, \n and \t, every other control character (and DEL) as \xNN. Past
 * max_bytes of the text the rest is left out and "... (N bytes)" ends it.
 */
std::string escape_control(const std::string &text, size_t max_bytes = std::string::npos);
/**
 * The text as well-formed UTF-8: each byte that starts no well-formed
 * sequence (stray, truncated, overlong, surrogate, past U+10FFFF) becomes
 * U+FFFD, everything else is kept. For copying unchecked text into a proto3
 * string, which the receiver refuses to parse otherwise.
 */
std::string to_valid_utf8(const std::string &text);
} // namespace string_utils
