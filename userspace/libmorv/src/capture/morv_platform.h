// The capture library's only way to the operating system for devices,
// driver requests, mappings and their advice, shared memory, the eBPF and
// perf system calls, sysfs and sysctl files, the environment and the host root, process
// liveness, clocks and sleeps. libc by default; tests and simulated drivers
// install their own table. The table is process-wide: install it before
// opening a handle and keep it alive while handles use it. Functions follow
// libc's convention unless noted: -1 (MAP_FAILED for mmap) with errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct morv_platform
{
	int (*open)(const char *path, int flags);
	int (*close)(int fd);
	int (*ioctl)(int fd, unsigned long request, unsigned long arg);
	void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
	int (*munmap)(void *addr, size_t length);
	int (*madvise)(void *addr, size_t length, int advice);
	int (*set_cloexec)(int fd);
	long (*bpf)(int cmd, void *attr, unsigned int size);
	long (*perf_event_open)(void *attr, pid_t pid, int cpu, int group_fd, unsigned long flags);
	long (*sysconf)(int name);
	int (*gethostname)(char *name, size_t length);
	// Whole small files (sysfs, sysctl): bytes read, or -1.
	ssize_t (*read_file)(const char *path, char *buffer, size_t size);
	ssize_t (*write_file)(const char *path, const char *data, size_t size);
	const char *(*getenv)(const char *name);
	// false when the clock cannot be read.
	bool (*monotonic_ms)(uint64_t *now_ms);
	uint64_t (*realtime_ns)();
	void (*sleep_us)(uint64_t microseconds);
	// The user-space ring's POSIX shared-memory objects and their names
	// ("/uvex_buf" and "/uvex_descs"; tests give their runs names of their
	// own so runs on one host never meet).
	int (*shm_open)(const char *name, int flags, mode_t mode);
	int (*ftruncate)(int fd, off_t length);
	const char *(*uvex_ring_name)();
	const char *(*uvex_descs_name)();
	// What morv_get_host_root returns (morv_host_root.h): libc reads
	// VELMOR_HOST_ROOT once per process.
	const char *(*host_root)();
	// Whether a process of that pid exists (its /proc entry).
	bool (*pid_alive)(uint32_t pid);
	// Host facts the eBPF loader and controls read; false on failure.
	bool (*raise_memlock)();                     // RLIMIT_MEMLOCK to unlimited
	bool (*kernel_release)(char *out, size_t n); // uname's release
	bool (*wall_clock_ns)(uint64_t *ns);         // gettimeofday
	bool (*boot_clock_ns)(uint64_t *ns);         // CLOCK_BOOTTIME
	bool (*udp_socket_probe)();                  // open and close one IPv4 UDP socket
};

// The table in force (never null).
const morv_platform *morv_get_platform();
// Installs a table; null restores libc. Entries left null fall back to libc.
void morv_set_platform(const morv_platform *platform);
// The libc table, for simulations that forward what they do not replace.
const morv_platform *morv_libc_platform();
