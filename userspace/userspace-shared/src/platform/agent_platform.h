// The agent layers' only way to the operating system for sockets, name
// resolution, waits, clocks, sleeps, signals, child processes, POSIX message queues,
// the /proc files, links and listings they read, file-system types, and the
// host's processor count and memory (userspace-shared, tvagent, linkprobe). libc by default; tests
// install their own table to produce failures no real peer gives, or to run a 30-second rule at
// once. The table is process-wide: install it before the code under test runs and restore it
// (set_agent_platform(nullptr)) before the test ends. Functions follow libc's convention: -1 with
// errno.
#pragma once

#include <dirent.h>
#include <mqueue.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/utsname.h>

#include <cstdint>

namespace tvagent
{
struct agent_platform
{
	int (*socket)(int domain, int type, int protocol);
	int (*connect)(int fd, const sockaddr *address, socklen_t length);
	int (*bind)(int fd, const sockaddr *address, socklen_t length);
	int (*listen)(int fd, int backlog);
	int (*accept)(int fd, sockaddr *address, socklen_t *length);
	int (*setsockopt)(int fd, int level, int name, const void *value, socklen_t length);
	int (*poll)(pollfd *fds, nfds_t count, int timeout_ms);
	int (*close)(int fd);
	// Nanoseconds of CLOCK_MONOTONIC and of the wall clock (CLOCK_REALTIME).
	uint64_t (*monotonic_ns)();
	uint64_t (*realtime_ns)();
	void (*sleep_ns)(uint64_t nanoseconds);
	int (*spawn)(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
	             const posix_spawnattr_t *attributes, char *const argv[], char *const envp[]);
	pid_t (*waitpid)(pid_t pid, int *status, int options);
	// One process only: a pid below 1 (a process group, every process) fails with EINVAL.
	int (*kill)(pid_t pid, int sig);
	int (*pthread_kill)(pthread_t thread, int sig);
	pid_t (*getpid)();
	pid_t (*getppid)();
	// CLOCK_MONOTONIC_COARSE in nanoseconds: cheap enough for every loop turn.
	uint64_t (*monotonic_coarse_ns)();
	mqd_t (*mq_open)(const char *name, int flags, mode_t mode, mq_attr *attributes);
	int (*mq_getattr)(mqd_t queue, mq_attr *attributes);
	int (*mq_send)(mqd_t queue, const char *data, size_t length, unsigned int priority);
	ssize_t (*mq_timedreceive)(mqd_t queue, char *data, size_t length, unsigned int *priority,
	                           const timespec *deadline);
	int (*mq_close)(mqd_t queue);
	int (*mq_unlink)(const char *name);
	int (*getsockopt)(int fd, int level, int name, void *value, socklen_t *length);
	int (*getsockname)(int fd, sockaddr *address, socklen_t *length);
	// fcntl with an int argument (F_GETFL, F_SETFL and the like).
	int (*fcntl)(int fd, int command, int argument);
	ssize_t (*read)(int fd, void *buf, size_t count);
	ssize_t (*write)(int fd, const void *buf, size_t count);
	int (*shutdown)(int fd, int how);
	// Name resolution; results of getaddrinfo are released with freeaddrinfo
	// of the same table.
	int (*getaddrinfo)(const char *node, const char *service, const addrinfo *hints,
	                   addrinfo **result);
	void (*freeaddrinfo)(addrinfo *result);
	ssize_t (*writev)(int fd, const iovec *pieces, int count);
	// The dynamic linker's symbol lookup (handle RTLD_NEXT finds the next definition).
	void *(*dlsym)(void *handle, const char *symbol);
	// Files: open with a mode for O_CREAT, and the status of an open descriptor.
	int (*open)(const char *path, int flags, mode_t mode);
	int (*fstat)(int fd, struct stat *status);
	// Symbolic links and directory listings (the /proc descriptor links).
	ssize_t (*readlink)(const char *path, char *buf, size_t size);
	DIR *(*opendir)(const char *path);
	dirent *(*readdir)(DIR *dir);
	int (*closedir)(DIR *dir);
	// The system's names (the host name is its node name).
	int (*uname)(struct utsname *names);
	// The host's resources: processors online (sysconf) and memory (sysinfo).
	long (*sysconf)(int name);
	int (*sysinfo)(struct sysinfo *info);
	// File-system type of a path (the cgroup version of /sys/fs/cgroup).
	int (*statfs)(const char *path, struct statfs *info);
	// The process environment (null when the variable is unset).
	char *(*getenv)(const char *name);
	// CPU time of the process or the calling thread, and the load averages.
	int (*getrusage)(int who, struct rusage *usage);
	int (*getloadavg)(double *loads, int count);
};

// The table in force (never null).
const agent_platform *get_agent_platform();
// Installs a table; null restores libc. Entries left null fall back to libc.
void set_agent_platform(const agent_platform *platform);
// The libc table, for fakes that forward what they do not replace.
const agent_platform *libc_agent_platform();
} // namespace tvagent
