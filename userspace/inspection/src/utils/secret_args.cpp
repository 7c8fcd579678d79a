/*
 * Finds secrets in command lines by the names in front of them, not by what the values look like.
 * masked_args goes through the arguments once and carries one flag from an option to the argument
 * after it.
 */
#include "utils/secret_args.h"

#include <algorithm>
#include <cctype>

namespace libtrovi
{
namespace
{
const char c_mask[] = "***";
}

bool is_secret_name(const std::string &name)
{
	std::string lower = name;
	std::transform(lower.begin(), lower.end(), lower.begin(),
	               [](unsigned char c) { return static_cast<char>(tolower(c)); });
	for(const char *word :
	    {"password", "passwd", "secret", "token", "key", "credential", "auth"})
	{
		// A match anywhere in the name counts, so "monkey" is taken for a secret name too.
		if(lower.find(word) != std::string::npos)
		{
			return true;
		}
	}
	return false;
}

std::vector<std::string> masked_args(const std::vector<std::string> &args)
{
	std::vector<std::string> shown;
	shown.reserve(args.size());
	bool value_is_secret = false;
	for(const std::string &arg : args)
	{
		// Tested first: after "--password" even "--token=x" is taken as the value and replaced
		// whole.
		if(value_is_secret)
		{
			shown.push_back(c_mask);
			value_is_secret = false;
			continue;
		}
		const size_t equals = arg.find('=');
		// Only the first "=" separates: "--token=a=b" becomes "--token=***".
		if(equals != std::string::npos && is_secret_name(arg.substr(0, equals)))
		{
			shown.push_back(arg.substr(0, equals + 1) + c_mask);
			continue;
		}
		// "--password value": the option's value is the next argument.
		value_is_secret = equals == std::string::npos && arg.size() > 1 && arg[0] == '-' &&
		                  is_secret_name(arg);
		shown.push_back(arg);
	}
	return shown;
}
} // namespace libtrovi
