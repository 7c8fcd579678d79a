// Text forms of captured byte buffers (dots, line text, hex dumps, Base64,
// the JSON variants) and the sanitising copies of parameter texts. Each
// renderer writes at most capacity characters plus a NUL into dst (which
// holds capacity + 1 bytes) and returns the count; a count equal to
// capacity means the output did not fit and the caller grows its buffer.
#pragma once

#include <cstdint>
#include <string>

// Renders by the trovi_evt::param_fmt bits in fmt: hex, Base64, JSON, line
// text or dots, the first that fmt asks for.
uint32_t binary_buffer_to_string(char *dst, const char *src, uint32_t capacity, uint32_t len,
                                 uint32_t fmt);
uint32_t binary_buffer_to_hex_string(char *dst, const char *src, uint32_t capacity, uint32_t len,
                                     uint32_t fmt);
uint32_t binary_buffer_to_asciionly_string(char *dst, const char *src, uint32_t capacity,
                                           uint32_t len, uint32_t fmt);
uint32_t binary_buffer_to_string_dots(char *dst, const char *src, uint32_t capacity, uint32_t len,
                                      uint32_t fmt);
uint32_t binary_buffer_to_base64_string(char *dst, const char *src, uint32_t capacity, uint32_t len,
                                        uint32_t fmt);
uint32_t binary_buffer_to_json_string(char *dst, const char *src, uint32_t capacity, uint32_t len,
                                      uint32_t fmt);

// Copies the printable characters of src into dst (capacity bytes, NUL
// included): the count written plus one when src ended, capacity when it was
// cut (dst still ends with a NUL).
uint32_t strcpy_sanitized(char *dst, const char *src, uint32_t capacity);
// The same for the first len bytes of src, which need not be terminated.
uint32_t strncpy_sanitized(char *dst, const char *src, uint32_t len, uint32_t capacity);
// Removes every non-printable character of text.
void sanitize_string(std::string &text);
// True when sanitize_string would leave text as it is.
bool is_sanitized(const std::string &text);
