// String helpers shared by the library: trimming, replacing, prefix and
// suffix tests, splitting, shell wildcards, hexadecimal text and peer text
// made safe for a log line.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

/** White space (isspace) removed at the start, the end, or both (end first); returns s. */
std::string &ltrim(std::string &s);
std::string &rtrim(std::string &s);
std::string &trim(std::string &s);

/**
 * Every occurrence of search, left to right; the search resumes after the
 * inserted text, so it is never searched again. An empty search changes nothing.
 */
std::string &replace_in_place(std::string &str, const std::string &search,
                              const std::string &replacement);
std::string replace(const std::string &str, const std::string &search,
                    const std::string &replacement);

/**
 * The tokens between delimiters: none for an empty text, none after a final
 * delimiter, empty ones between two delimiters or before a leading one.
 */
std::vector<std::string> trovi_split(const std::string &s, char delimiter);

namespace trovi_utils
{
/** An empty prefix never matches; compared as C strings (stops at a NUL). */
bool startswith(const std::string &s, const std::string &prefix);
bool endswith(const std::string &s, const std::string &suffix);
/** The last len_ending bytes of str equal ending; false when str is shorter.
 * Inline: a caller's constant suffix makes it a few instructions (the
 * container lookup of every clone asks it of each cgroup). */
inline bool endswith(const char *str, const char *ending, uint32_t len_str, uint32_t len_ending)
{
	return len_str >= len_ending && memcmp(str + len_str - len_ending, ending, len_ending) == 0;
}
/** The value of a hexadecimal digit of either case; -1 for any other character. */
int hex_digit_value(char c);
/** Shell wildcard match (fnmatch without flags). */
bool glob_match(const char *pattern, const char *text);
/**
 * Appends to bytes one byte per pair of hexadecimal digits; false, with
 * nothing appended, for an odd length or any other character.
 */
bool unhex(const std::vector<char> &hex, std::vector<char> &bytes);
/**
 * The length of the well-formed UTF-8 sequence at text[at] that ends within
 * the first end bytes: 1 for an ASCII byte, 0 when none starts there.
 */
size_t utf8_sequence_length(std::string_view text, size_t at, size_t end);
/**
 * Text from a peer made safe for a terminal or a log line: CR, LF and tab as
 * \r, \n and \t, every other control character (and DEL) as \xNN, a C1
 * control (U+0080 to U+009F) as \u00NN and a byte outside well-formed UTF-8
 * as \xNN. Past
 * max_bytes of the text the rest is left out and "... (N bytes)" ends it.
 * Every text a peer sent goes through here before it is logged.
 */
std::string escape_control(const std::string &text, size_t max_bytes = std::string::npos);
} // namespace trovi_utils
