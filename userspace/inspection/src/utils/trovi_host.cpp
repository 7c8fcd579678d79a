/*
 * Reads host facts through the platform's call table and sends debugging output to g_logger. A
 * failed read gives an empty name or 0 instead of an exception.
 */
#include "utils/trovi_host.h"

#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace
{
constexpr char POSSIBLE_CPUS[] = "/sys/devices/system/cpu/possible";
constexpr int MAX_FRAMES = 1024;
} // namespace

std::string trovi_gethostname()
{
	// 256 bytes for the name and one for the NUL set below.
	char name[257];
	if(libtrovi::get_platform()->gethostname(name, sizeof(name) - 1) != 0)
	{
		return "";
	}
	// gethostname does not terminate a name it had to cut.
	name[sizeof(name) - 1] = '\0';
	return name;
}

uint32_t read_num_possible_cpus()
{
	char text[4096];
	// One byte is held back for the terminator written at text[n].
	const ssize_t n =
	    libtrovi::get_platform()->read_file(POSSIBLE_CPUS, text, sizeof(text) - 1);
	if(n < 0)
	{
		return 0;
	}
	text[n] = '\0';
	std::istringstream lines(text);
	std::string line;
	while(std::getline(lines, line))
	{
		unsigned first = 0;
		unsigned last = 0;
		// "0-7" fills both numbers and gives 8; a line with a single number fills one and is
		// passed over.
		if(sscanf(line.c_str(), "%u-%u", &first, &last) == 2)
		{
			return first == 0 ? last + 1 : 0;
		}
	}
	return 0;
}

void trovi_morv_debug_log_fn(const char *msg)
{
	g_logger.log(msg, trovi_logger::SEV_DEBUG);
}

void trovi_utils::bt()
{
	void *frames[MAX_FRAMES];
	const int count = backtrace(frames, MAX_FRAMES);
	// The texts share one allocated block, so a single free releases them. On failure the result
	// is null: the loop is skipped and free does nothing.
	char **symbols = backtrace_symbols(frames, count);
	g_logger.log("BACKTRACE ------------", trovi_logger::SEV_INFO);
	// The first frame is this function.
	for(int i = 1; symbols != nullptr && i < count; ++i)
	{
		g_logger.log(symbols[i], trovi_logger::SEV_INFO);
	}
	g_logger.log("----------------------", trovi_logger::SEV_INFO);
	free(symbols);
}
