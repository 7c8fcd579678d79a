/*
 * Looks up variables in a list of "name=value" texts; among duplicates the first entry wins.
 */
#include "utils/trovi_env.h"

namespace trovi_utils
{
bool find_first_env(std::string &value, const std::vector<std::string> &env,
                    const std::vector<std::string> &names)
{
	for(const std::string &name : names)
	{
		for(const std::string &entry : env)
		{
			// The size test keeps the index in range, and the "=" test keeps PATH from matching
			// "PATHS=x". "PATH=" is found, with an empty value.
			if(entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
			   entry[name.size()] == '=')
			{
				value = entry.substr(name.size() + 1);
				return true;
			}
		}
	}
	return false;
}

bool find_env(std::string &value, const std::vector<std::string> &env, const std::string &name)
{
	return find_first_env(value, env, {name});
}
} // namespace trovi_utils
