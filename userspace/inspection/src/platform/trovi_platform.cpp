/*
 * Routes operating-system calls through a process-wide table of function pointers, filled by
 * default from libc. Entries whose libc function has the signature the table needs point straight
 * at it; the others go through small adapters that convert units, loop over partial work or return
 * a fixed default. Readers take the table from get_platform and call through its entries, while
 * set_platform rewrites that same table in place. The constant libc table is never written, so it
 * serves both as the starting value and as the fallback for each entry a replacement leaves null.
 */
#include "platform/trovi_platform.h"

#include <fcntl.h>
#include <glob.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <ctime>

namespace libtrovi
{
namespace
{
// Seconds are widened to 64 bits before the multiplication, so 2 s and 5 ns give 2000000005.
uint64_t clock_ns(clockid_t clock)
{
	timespec ts;
	clock_gettime(clock, &ts);
	return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t libc_realtime_ns()
{
	return clock_ns(CLOCK_REALTIME);
}

uint64_t libc_monotonic_ns()
{
	return clock_ns(CLOCK_MONOTONIC);
}

// An adapter is needed because open is variadic and its address does not fit the table's
// three-argument pointer; ioctl has one for the same reason. The mode matters only when the flags
// can create a file.
int libc_open(const char *path, int flags, mode_t mode)
{
	return ::open(path, flags, mode);
}

int libc_ioctl(int fd, unsigned long request, void *arg)
{
	return ::ioctl(fd, request, arg);
}

// Returns the number of bytes read, at most size; a longer file is cut there without a sign, and
// no NUL is added.
ssize_t libc_read_file(const char *path, char *buffer, size_t size)
{
	const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
	if(fd < 0)
	{
		return -1;
	}
	size_t total = 0;
	// One read may return less than asked, so reading goes on until end of file or a full buffer:
	// with size 4096, reads of 1000 and then 0 bytes return 1000.
	while(total < size)
	{
		const ssize_t n = ::read(fd, buffer + total, size - total);
		if(n < 0 && errno == EINTR)
		{
			// An interrupted read moved no data, so it is repeated at the same offset.
			continue;
		}
		if(n <= 0)
		{
			if(n < 0)
			{
				// close may overwrite errno, and the caller must see the read's error. Bytes
				// already read are given up: the result is -1, not a partial count.
				const int saved = errno;
				::close(fd);
				errno = saved;
				return -1;
			}
			break;
		}
		total += static_cast<size_t>(n);
	}
	::close(fd);
	return static_cast<ssize_t>(total);
}

void libc_sleep_us(uint64_t us)
{
	timespec ts;
	// 2500000 us becomes 2 s and 500000000 ns; the remainder keeps tv_nsec below the one second
	// nanosleep accepts.
	ts.tv_sec = static_cast<time_t>(us / 1000000);
	ts.tv_nsec = static_cast<long>(us % 1000000) * 1000;
	// A signal ends nanosleep early and leaves the unslept time in ts, so the next round sleeps
	// only what remains.
	while(nanosleep(&ts, &ts) != 0 && errno == EINTR)
	{
	}
}

const char *libc_resolver_servers()
{
	return nullptr;
}

int libc_resolver_timeout_ms()
{
	return -1;
}

const char *libc_ca_bundle()
{
	return nullptr;
}

size_t libc_glob_count(const char *pattern)
{
	glob_t matches;
	if(::glob(pattern, 0, nullptr, &matches) != 0)
	{
		return 0;
	}
	// The count is copied out before globfree releases the result.
	const size_t count = matches.gl_pathc;
	globfree(&matches);
	return count;
}

const char *libc_getenv(const char *name)
{
	return ::getenv(name);
}

// Constant, so that a static initialiser of any file may use the table.
constexpr trovi_platform s_libc = {libc_realtime_ns,
                                   libc_monotonic_ns,
                                   ::getpid,
                                   libc_open,
                                   ::close,
                                   ::write,
                                   libc_ioctl,
                                   libc_read_file,
                                   ::gethostname,
                                   ::getservbyport,
                                   ::getservbyname,
                                   ::poll,
                                   ::socket,
                                   ::getsockopt,
                                   ::send,
                                   ::recv,
                                   libc_sleep_us,
                                   libc_resolver_servers,
                                   libc_resolver_timeout_ms,
                                   ::unlink,
                                   ::readlink,
                                   ::getaddrinfo,
                                   ::freeaddrinfo,
                                   ::stat,
                                   libc_ca_bundle,
                                   ::access,
                                   libc_glob_count,
                                   libc_getenv,
                                   ::getpwuid_r};

trovi_platform s_current = s_libc;

// F is deduced from all three arguments, so a slot, its replacement and its fallback must have the
// same function type.
template <typename F> void pick(F &slot, F replacement, F fallback)
{
	slot = replacement != nullptr ? replacement : fallback;
}
} // namespace

const trovi_platform *get_platform()
{
	// The address stays the same across set_platform, so a pointer kept by a caller sees later
	// replacements.
	return &s_current;
}

const trovi_platform *libc_platform()
{
	return &s_libc;
}

void set_platform(const trovi_platform *platform)
{
	if(platform == nullptr)
	{
		s_current = s_libc;
		return;
	}
	// Each slot falls back to libc, not to its previous value, so nothing of an earlier table
	// survives. A field added to the struct needs its own line here, or its replacement is
	// ignored.
	pick(s_current.realtime_ns, platform->realtime_ns, s_libc.realtime_ns);
	pick(s_current.monotonic_ns, platform->monotonic_ns, s_libc.monotonic_ns);
	pick(s_current.getpid, platform->getpid, s_libc.getpid);
	pick(s_current.open, platform->open, s_libc.open);
	pick(s_current.close, platform->close, s_libc.close);
	pick(s_current.write, platform->write, s_libc.write);
	pick(s_current.ioctl, platform->ioctl, s_libc.ioctl);
	pick(s_current.read_file, platform->read_file, s_libc.read_file);
	pick(s_current.gethostname, platform->gethostname, s_libc.gethostname);
	pick(s_current.getservbyport, platform->getservbyport, s_libc.getservbyport);
	pick(s_current.getservbyname, platform->getservbyname, s_libc.getservbyname);
	pick(s_current.poll, platform->poll, s_libc.poll);
	pick(s_current.socket, platform->socket, s_libc.socket);
	pick(s_current.getsockopt, platform->getsockopt, s_libc.getsockopt);
	pick(s_current.send, platform->send, s_libc.send);
	pick(s_current.recv, platform->recv, s_libc.recv);
	pick(s_current.sleep_us, platform->sleep_us, s_libc.sleep_us);
	pick(s_current.resolver_servers, platform->resolver_servers, s_libc.resolver_servers);
	pick(s_current.resolver_timeout_ms, platform->resolver_timeout_ms,
	     s_libc.resolver_timeout_ms);
	pick(s_current.unlink, platform->unlink, s_libc.unlink);
	pick(s_current.readlink, platform->readlink, s_libc.readlink);
	pick(s_current.getaddrinfo, platform->getaddrinfo, s_libc.getaddrinfo);
	pick(s_current.freeaddrinfo, platform->freeaddrinfo, s_libc.freeaddrinfo);
	pick(s_current.stat, platform->stat, s_libc.stat);
	pick(s_current.ca_bundle, platform->ca_bundle, s_libc.ca_bundle);
	pick(s_current.access, platform->access, s_libc.access);
	pick(s_current.glob_count, platform->glob_count, s_libc.glob_count);
	pick(s_current.getenv, platform->getenv, s_libc.getenv);
	pick(s_current.getpwuid_r, platform->getpwuid_r, s_libc.getpwuid_r);
}
} // namespace libtrovi
