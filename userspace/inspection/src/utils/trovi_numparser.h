// Strict decimal parsing of whole texts (filter values, settings, /proc
// fields) and of length-bounded buffers of captured traffic.
#pragma once

#include <cstdint>
#include <string>

namespace trovi_numparser
{
/**
 * The whole text as one decimal number of the result type: leading white
 * space and a sign are accepted, anything after the digits is not. A value
 * outside the type's range fails; for the 32- and 64-bit unsigned kinds a
 * negative number wraps as the C conversion does ("-1" is all bits set).
 * Failure throws trovi_exception with the text + " is not a valid number".
 */
uint8_t parseu8(const std::string &text);
int8_t parsed8(const std::string &text);
uint16_t parseu16(const std::string &text);
int16_t parsed16(const std::string &text);
uint32_t parseu32(const std::string &text);
int32_t parsed32(const std::string &text);
uint64_t parseu64(const std::string &text);
int64_t parsed64(const std::string &text);

/** As the parsers above; false instead of throwing (res is then unspecified). */
bool tryparseu32(const std::string &text, uint32_t &res);
bool tryparsed32(const std::string &text, int32_t &res);
bool tryparseu64(const std::string &text, uint64_t &res);
bool tryparsed64(const std::string &text, int64_t &res);

/**
 * Exactly len bytes of digits (no sign, no blank), without copying. res is 0
 * first and holds the value of the digits read so far; false at the first
 * other byte and when the value leaves the type's range. Empty gives 0.
 */
bool tryparseu32_fast(const char *buf, uint32_t len, uint32_t &res);
bool tryparsed32_fast(const char *buf, uint32_t len, int32_t &res);
} // namespace trovi_numparser
