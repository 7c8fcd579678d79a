// Base64 text (RFC 4648, padded, no line breaks), as HTTP basic
// authentication sends user and password.
#pragma once

#include <string>

namespace trovi_utils
{
std::string base64(const std::string &text);
}
