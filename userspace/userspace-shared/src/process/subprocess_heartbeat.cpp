#include "process/subprocess_heartbeat.h"

#include "utils/trovi_utils.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

std::string format_subprocess_heartbeat(int pid, long max_rss_kb, uint64_t now_ns)
{
	char line[96];
	snprintf(line, sizeof(line), "HB,%d,%ld,%llu\n", pid, max_rss_kb,
	         static_cast<unsigned long long>(now_ns / 1000000000ULL));
	return line;
}

void send_subprocess_heartbeat()
{
	const uint64_t now_ns = trovi_utils::get_current_time_ns();
	struct rusage usage = {};
	getrusage(RUSAGE_SELF, &usage);
	// One write per line, so the parent never reads half a heartbeat.
	fputs(format_subprocess_heartbeat(getpid(), usage.ru_maxrss, now_ns).c_str(), stderr);
	fflush(stderr);
}
