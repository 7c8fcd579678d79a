#pragma once

#include <strings.h>

#include <string>

/** Case-insensitive ordering of texts (strcasecmp below zero means less). */
struct ci_compare
{
	bool operator()(const std::string &a, const std::string &b) const
	{
		return strcasecmp(a.c_str(), b.c_str()) < 0;
	}
};
