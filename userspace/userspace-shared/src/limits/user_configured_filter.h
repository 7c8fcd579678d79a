#pragma once

#include <string>

/**
 * One rule of an include/exclude name filter: a case-insensitive glob in the
 * syntax of fnmatch, matched against the whole name. Lists of rules are
 * applied first match wins.
 */
struct user_configured_filter
{
	std::string pattern;
	bool included = true;
};
