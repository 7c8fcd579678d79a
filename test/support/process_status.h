#pragma once
// Figures of this process's /proc/self/status, for benchmarks that measure
// what a step adds to the resident set (VmRSS now, VmHWM its peak).

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace tvx_test
{
/** The field's figure in bytes; -1 when the field is missing. */
inline long status_bytes(const char *field)
{
	std::ifstream status("/proc/self/status");
	std::string line;
	const size_t length = std::strlen(field);
	while(std::getline(status, line))
	{
		if(line.compare(0, length, field) == 0)
		{
			return std::stol(line.substr(length + 1)) * 1024;
		}
	}
	return -1;
}
} // namespace tvx_test
