// The bpf() commands and perf-event calls the loader and the controls
// issue, over the platform table (so tests run them against a fake kernel;
// the host facts they read, such as the kernel release and the clocks, are
// entries of that table too). Calls return -1 with errno on failure, as
// libc does.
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
