#pragma once

#include <string>

namespace path_utils
{
/**
 * base joined with path: empty when base is empty, base when path is empty,
 * path itself when it is absolute, else base as a directory with path below.
 */
std::string append_to_path(const std::string &base, const std::string &path);
} // namespace path_utils
