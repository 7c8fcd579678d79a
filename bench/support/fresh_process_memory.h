// Memory figures of a fresh process: the benchmark starts its own program
// again with an option that makes it load one input and print the growth of
// its resident set, so that memory the benchmark freed earlier cannot hide
// the growth.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace tvx_bench
{
/** kB of a field of this process's /proc status (VmRSS, VmHWM), or -1. */
inline long status_kb(const char *field)
{
	FILE *f = fopen("/proc/self/status", "r");
	if(f == nullptr)
	{
		return -1;
	}
	const std::string prefix = std::string(field) + ":";
	char line[256];
	long kb = -1;
	while(fgets(line, sizeof(line), f) != nullptr)
	{
		if(prefix.compare(0, prefix.size(), line, prefix.size()) == 0 &&
		   sscanf(line + prefix.size(), "%ld", &kb) == 1)
		{
			break;
		}
	}
	fclose(f);
	return kb;
}

/** kB of this process's resident set, or -1. */
inline long resident_kb()
{
	return status_kb("VmRSS");
}

/** kB of the most this process's resident set held so far, or -1. */
inline long peak_resident_kb()
{
	return status_kb("VmHWM");
}

/** Runs this program again with arguments and reads the kB it prints, or -1. */
inline long growth_in_fresh_process(const std::string &arguments)
{
	char self[4096];
	const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if(n <= 0)
	{
		return -1;
	}
	self[n] = '\0';
	FILE *child = popen((std::string(self) + " " + arguments).c_str(), "r");
	if(child == nullptr)
	{
		return -1;
	}
	long growth = -1;
	if(fscanf(child, "%ld", &growth) != 1)
	{
		growth = -1;
	}
	pclose(child);
	return growth;
}
} // namespace tvx_bench
