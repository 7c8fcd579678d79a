// The trovi library's only way to the operating system: clocks, descriptors,
// file reads, the host name, the environment and the service and password
// databases. libc by default; tests install their own table so that
// time-based rules run at once and failures no real host gives can be
// produced. The table is process-wide:
// install it before the code under test runs and restore it
// (libtrovi::set_platform(nullptr)) before the test ends. Functions follow
// libc's convention: -1 with errno.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

#include <cstdint>

struct addrinfo;
struct stat;
struct servent;
struct pollfd;
struct passwd;

namespace libtrovi
{
struct trovi_platform
{
	// Nanoseconds of the wall clock (CLOCK_REALTIME) and of CLOCK_MONOTONIC.
	uint64_t (*realtime_ns)();
	uint64_t (*monotonic_ns)();
	// The calling process's id.
	pid_t (*getpid)();
	// open(2) with a creation mode, close(2), write(2) and ioctl(2).
	int (*open)(const char *path, int flags, mode_t mode);
	int (*close)(int fd);
	ssize_t (*write)(int fd, const void *data, size_t size);
	int (*ioctl)(int fd, unsigned long request, void *arg);
	// Up to size bytes of a whole file (/proc, /sys); -1 when it cannot be read.
	ssize_t (*read_file)(const char *path, char *buffer, size_t size);
	// gethostname(2): the name may fill the buffer without a terminating NUL.
	int (*gethostname)(char *name, size_t size);
	// The service database's entry of a port (network order) and protocol (null: any).
	servent *(*getservbyport)(int port, const char *protocol);
	// The service database's entry of a name and protocol (null: any).
	servent *(*getservbyname)(const char *name, const char *protocol);
	// poll(2), socket(2), getsockopt(2), send(2) and recv(2) of the HTTP streams.
	int (*poll)(pollfd *fds, unsigned long count, int timeout_ms);
	int (*socket)(int domain, int type, int protocol);
	int (*getsockopt)(int fd, int level, int name, void *value, socklen_t *len);
	ssize_t (*send)(int fd, const void *data, size_t size, int flags);
	ssize_t (*recv)(int fd, void *data, size_t size, int flags);
	// Pauses the calling thread.
	void (*sleep_us)(uint64_t us);
	// The name resolver's servers as "address:port,..." (null: the system's)
	// and its time-out per try in ms (-1: the resolver's own, with its retries).
	const char *(*resolver_servers)();
	int (*resolver_timeout_ms)();
	// unlink(2).
	int (*unlink)(const char *path);
	// readlink(2): the text is not terminated.
	ssize_t (*readlink)(const char *path, char *buffer, size_t size);
	// getaddrinfo(3) and freeaddrinfo(3) of the host-name cache.
	int (*getaddrinfo)(const char *node, const char *service, const addrinfo *hints,
	                   addrinfo **result);
	void (*freeaddrinfo)(addrinfo *result);
	// stat(2).
	int (*stat)(const char *path, struct stat *st);
	// The CA bundle that verifies servers where no CA of their own is
	// configured (null: libcurl's, the system's trusted certificates).
	const char *(*ca_bundle)();
	// access(2).
	int (*access)(const char *path, int mode);
	// How many paths the shell pattern matches (glob(3)); 0 on any error.
	size_t (*glob_count)(const char *pattern);
	// getenv(3): null when the variable is not set.
	const char *(*getenv)(const char *name);
	// getpwuid_r(3): the password database's entry of a user id.
	int (*getpwuid_r)(uid_t uid, passwd *pwd, char *buffer, size_t size, passwd **result);
};

// The table in force (never null).
const trovi_platform *get_platform();
// Installs a table; null restores libc. Entries left null fall back to libc.
void set_platform(const trovi_platform *platform);
// The libc table, for fakes that forward what they do not replace.
const trovi_platform *libc_platform();
} // namespace libtrovi
