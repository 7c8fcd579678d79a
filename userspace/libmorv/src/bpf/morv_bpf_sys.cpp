#include "bpf/morv_bpf_sys.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/bpf.h>
#include <linux/perf_event.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "capture/morv_platform.h"

namespace
{

uint64_t ptr(const void *p)
{
	return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

int call(int cmd, bpf_attr *attr)
{
	return static_cast<int>(morv_get_platform()->bpf(cmd, attr, sizeof(*attr)));
}

int perf_open(perf_event_attr *attr, int cpu)
{
	return static_cast<int>(morv_get_platform()->perf_event_open(attr, -1, cpu, -1, 0));
}

bool libc_raise_memlock()
{
	rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
	return setrlimit(RLIMIT_MEMLOCK, &unlimited) == 0;
}

bool libc_kernel_release(char *out, size_t n)
{
	utsname u;
	if(uname(&u) != 0)
	{
		return false;
	}
	snprintf(out, n, "%s", u.release);
	return true;
}

bool libc_wall_clock_ns(uint64_t *ns)
{
	timeval tv;
	if(gettimeofday(&tv, nullptr) != 0)
	{
		return false;
	}
	*ns = static_cast<uint64_t>(tv.tv_sec) * 1000000000ull +
	      static_cast<uint64_t>(tv.tv_usec) * 1000;
	return true;
}

bool libc_boot_clock_ns(uint64_t *ns)
{
	timespec ts;
	if(clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
	{
		return false;
	}
	*ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
	return true;
}

bool libc_udp_socket_probe()
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	if(fd < 0)
	{
		return false;
	}
	close(fd);
	return true;
}

const morv_bpf_host s_libc_host = {libc_raise_memlock, libc_kernel_release, libc_wall_clock_ns,
                                   libc_boot_clock_ns, libc_udp_socket_probe};
morv_bpf_host s_host = s_libc_host;

} // namespace

int morv_bpf_map_create(uint32_t type, uint32_t key_size, uint32_t value_size, uint32_t max_entries,
                        uint32_t flags)
{
	bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = type;
	attr.key_size = key_size;
	attr.value_size = value_size;
	attr.max_entries = max_entries;
	attr.map_flags = flags;
	return call(BPF_MAP_CREATE, &attr);
}

int morv_bpf_map_update(int map_fd, const void *key, const void *value)
{
	bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = static_cast<uint32_t>(map_fd);
	attr.key = ptr(key);
	attr.value = ptr(value);
	attr.flags = BPF_ANY;
	return call(BPF_MAP_UPDATE_ELEM, &attr);
}

int morv_bpf_map_lookup(int map_fd, const void *key, void *value)
{
	bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = static_cast<uint32_t>(map_fd);
	attr.key = ptr(key);
	attr.value = ptr(value);
	return call(BPF_MAP_LOOKUP_ELEM, &attr);
}

int morv_bpf_map_freeze(int map_fd)
{
	bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = static_cast<uint32_t>(map_fd);
	return call(BPF_MAP_FREEZE, &attr);
}

int morv_bpf_prog_load(uint32_t type, const void *insns, uint32_t insn_cnt, const char *license,
                       char *log, size_t log_size, uint32_t log_level)
{
	bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = type;
	attr.insns = ptr(insns);
	attr.insn_cnt = insn_cnt;
	attr.license = ptr(license);
	attr.log_buf = ptr(log);
	attr.log_size = log != nullptr ? static_cast<uint32_t>(log_size) : 0;
	attr.log_level = log != nullptr ? log_level : 0;
	if(log != nullptr && log_size > 0)
	{
		log[0] = 0;
	}
	return call(BPF_PROG_LOAD, &attr);
}

int morv_bpf_raw_tracepoint_open(const char *name, int prog_fd)
{
	bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.raw_tracepoint.name = ptr(name);
	attr.raw_tracepoint.prog_fd = static_cast<uint32_t>(prog_fd);
	return call(BPF_RAW_TRACEPOINT_OPEN, &attr);
}

int morv_perf_open_tracepoint(uint64_t id)
{
	perf_event_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.type = PERF_TYPE_TRACEPOINT;
	attr.size = sizeof(attr);
	attr.config = id;
	attr.sample_type = PERF_SAMPLE_RAW;
	attr.sample_period = 1;
	attr.wakeup_events = 1;
	return perf_open(&attr, 0);
}

int morv_perf_open_bpf_output(int cpu)
{
	perf_event_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.type = PERF_TYPE_SOFTWARE;
	attr.size = sizeof(attr);
	attr.config = PERF_COUNT_SW_BPF_OUTPUT;
	attr.sample_type = PERF_SAMPLE_RAW;
	return perf_open(&attr, cpu);
}

const morv_bpf_host *morv_bpf_get_host()
{
	return &s_host;
}

void morv_bpf_set_host(const morv_bpf_host *host)
{
	s_host = s_libc_host;
	if(host == nullptr)
	{
		return;
	}
	if(host->raise_memlock != nullptr)
	{
		s_host.raise_memlock = host->raise_memlock;
	}
	if(host->kernel_release != nullptr)
	{
		s_host.kernel_release = host->kernel_release;
	}
	if(host->wall_clock_ns != nullptr)
	{
		s_host.wall_clock_ns = host->wall_clock_ns;
	}
	if(host->boot_clock_ns != nullptr)
	{
		s_host.boot_clock_ns = host->boot_clock_ns;
	}
	if(host->udp_socket_probe != nullptr)
	{
		s_host.udp_socket_probe = host->udp_socket_probe;
	}
}
