// What of a peer's JSON text may reach a log line: the document need not
// parse (the reason it is logged), so the masking works on the text itself.
#pragma once

#include <cstddef>
#include <string>

namespace trovi_utils
{
/** Longest excerpt a log line carries. */
constexpr size_t c_json_excerpt_len = 512;

/**
 * The text with every string value replaced by "***" ("NAME=value" entries,
 * as in an environment, keep their name: "NAME=***"), object keys, numbers
 * and punctuation kept, cut after max_len bytes, its control bytes escaped
 * (escape_control), and followed by the text's size:
 * "{"env":"DB_PASSWORD=***"} (31 bytes)".
 */
std::string masked_json_excerpt(const std::string &json, size_t max_len = c_json_excerpt_len);
} // namespace trovi_utils
