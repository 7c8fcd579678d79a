#include "bpf/morv_bpf_sys.h"

#include <cstring>
#include <linux/bpf.h>
#include <linux/perf_event.h>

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
