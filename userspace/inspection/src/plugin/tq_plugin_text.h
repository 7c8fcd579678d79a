// Texts handed over by a plug-in are read with a bound, so a string
// without its NUL cannot run past the plug-in's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Largest metadata text or JSON document taken from a plug-in.
constexpr size_t TQ_PLUGIN_MAX_TEXT_LEN = 1024 * 1024;
// Largest single string value of an extracted field.
constexpr size_t TQ_PLUGIN_MAX_RESULT_LEN = 64 * 1024;
// Most values one field may return for one event.
constexpr uint64_t TQ_PLUGIN_MAX_RESULTS = 4096;

// Length of text (null reads as empty) when it ends within max_len bytes;
// false when it does not, without reading past max_len + 1 bytes.
bool tq_plugin_text_length(const char *text, size_t max_len, size_t &length);
// Copies text into out (null reads as empty); a text longer than max_len
// is cut to max_len bytes and false is returned.
bool tq_plugin_copy_text(const char *text, size_t max_len, std::string &out);
