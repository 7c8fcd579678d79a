// The bpf() commands and perf-event calls the loader and the controls
// issue, over the platform table (so tests run them against a fake kernel),
// and the host facts the loader reads that are not files: the kernel
// release, the locked-memory limit, the two clocks and the UDP socket that
// start-capture opens. Calls return -1 with errno on failure, as libc does.
#pragma once

#include <cstddef>
#include <cstdint>

int morv_bpf_map_create(uint32_t type, uint32_t key_size, uint32_t value_size, uint32_t max_entries,
                        uint32_t flags);
int morv_bpf_map_update(int map_fd, const void *key, const void *value);
int morv_bpf_map_lookup(int map_fd, const void *key, void *value);
int morv_bpf_map_freeze(int map_fd);
// log may be null (level 0).
int morv_bpf_prog_load(uint32_t type, const void *insns, uint32_t insn_cnt, const char *license,
                       char *log, size_t log_size, uint32_t log_level);
int morv_bpf_raw_tracepoint_open(const char *name, int prog_fd);
// Tracepoint perf event (type 2) with the given id on CPU 0, every process.
int morv_perf_open_tracepoint(uint64_t id);
// Software BPF_OUTPUT perf event (type 1, config 10), raw samples, on cpu.
int morv_perf_open_bpf_output(int cpu);

// Host facts, replaceable by tests; null entries keep the defaults.
struct morv_bpf_host
{
	bool (*raise_memlock)();                     // RLIMIT_MEMLOCK to unlimited
	bool (*kernel_release)(char *out, size_t n); // uname's release
	bool (*wall_clock_ns)(uint64_t *ns);         // gettimeofday
	bool (*boot_clock_ns)(uint64_t *ns);         // CLOCK_BOOTTIME
	bool (*udp_socket_probe)();                  // open and close one IPv4 UDP socket
};
const morv_bpf_host *morv_bpf_get_host();
void morv_bpf_set_host(const morv_bpf_host *host);
