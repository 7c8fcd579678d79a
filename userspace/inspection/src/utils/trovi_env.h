#pragma once

#include <string>
#include <vector>

namespace trovi_utils
{
/**
 * The value of the first wanted name (in the order of names) that has an
 * entry "name=value" in env; false, value untouched, when none has.
 */
bool find_first_env(std::string &value, const std::vector<std::string> &env,
                    const std::vector<std::string> &names);
bool find_env(std::string &value, const std::vector<std::string> &env, const std::string &name);
} // namespace trovi_utils
