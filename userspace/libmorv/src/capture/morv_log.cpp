#include "capture/morv_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void morv_logf(void (*log)(const char *line), const char *fmt, ...)
{
	if(log == nullptr)
	{
		return;
	}
	va_list args;
	va_start(args, fmt);
	va_list again;
	va_copy(again, args);
	int len = vsnprintf(nullptr, 0, fmt, args);
	va_end(args);
	if(len < 0)
	{
		va_end(again);
		return;
	}
	std::vector<char> line(static_cast<size_t>(len) + 1);
	vsnprintf(line.data(), line.size(), fmt, again);
	va_end(again);
	log(line.data());
}
