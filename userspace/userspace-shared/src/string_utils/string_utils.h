#pragma once

#include <string>

namespace string_utils
{
/** Removes trailing, then leading white space (isspace) in place; returns s. */
std::string &trim(std::string &s);
} // namespace string_utils
