#include "process/proc_usage.h"

#include "utils/trovi_utils.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
uint64_t s_previous_time_ns = 0;
uint64_t s_previous_cpu_ns = 0;
int s_previous_cpu = -1;
} // namespace

bool get_proc_mem_and_cpu(long &memory, int &cpu, std::string *last_error)
{
	return get_proc_mem_and_cpu(trovi_utils::get_current_time_ns(), memory, cpu, last_error);
}

bool get_proc_mem_and_cpu(uint64_t now_ns, long &memory, int &cpu, std::string *last_error)
{
	struct rusage usage = {};
	if(getrusage(RUSAGE_SELF, &usage) != 0)
	{
		if(last_error != nullptr)
		{
			*last_error = strerror(errno);
		}
		return false;
	}
	const uint64_t cpu_ns = (static_cast<uint64_t>(usage.ru_utime.tv_sec) +
	                         static_cast<uint64_t>(usage.ru_stime.tv_sec)) *
	                            1000000000ULL +
	                        (static_cast<uint64_t>(usage.ru_utime.tv_usec) +
	                         static_cast<uint64_t>(usage.ru_stime.tv_usec)) *
	                            1000ULL;
	if(s_previous_time_ns != 0 && now_ns != s_previous_time_ns)
	{
		const double cpu_delta = static_cast<double>(cpu_ns - s_previous_cpu_ns);
		const double wall_delta = static_cast<double>(now_ns - s_previous_time_ns);
		s_previous_cpu = static_cast<int>(
		    std::round(cpu_delta / wall_delta * 100 * 100 / sysconf(_SC_NPROCESSORS_ONLN)));
	}
	cpu = s_previous_cpu;
	memory = usage.ru_maxrss;
	s_previous_time_ns = now_ns;
	s_previous_cpu_ns = cpu_ns;
	return true;
}
