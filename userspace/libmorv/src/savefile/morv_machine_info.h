// What the capture handle knows of the machine it captures on, filled at
// open (or from a capture file) and stored byte for byte in a capture file's
// machine-information block.
#pragma once

#include <cstdint>

constexpr int MORV_MACHINE_HOSTNAME_LEN = 128;

struct __attribute__((packed)) morv_machine_info
{
	uint32_t num_cpus; // all bits set: not known yet (capture file not read)
	uint64_t memory_size_bytes;
	uint64_t max_pid;
	char hostname[MORV_MACHINE_HOSTNAME_LEN];
	uint64_t reserved1;
	uint64_t reserved2;
	uint64_t reserved3;
	uint64_t reserved4;
};
static_assert(sizeof(morv_machine_info) == 180, "fixed file layout");
