#include "capture/morv_platform.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

int libc_open(const char *path, int flags)
{
	return ::open(path, flags);
}

int libc_close(int fd)
{
	return ::close(fd);
}

int libc_ioctl(int fd, unsigned long request, unsigned long arg)
{
	return ::ioctl(fd, request, arg);
}

int libc_set_cloexec(int fd)
{
	return ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

long libc_bpf(int cmd, void *attr, unsigned int size)
{
	return ::syscall(__NR_bpf, cmd, attr, size);
}

long libc_perf_event_open(void *attr, pid_t pid, int cpu, int group_fd, unsigned long flags)
{
	return ::syscall(__NR_perf_event_open, attr, pid, cpu, group_fd, flags);
}

ssize_t libc_read_file(const char *path, char *buffer, size_t size)
{
	int fd = ::open(path, O_RDONLY | O_CLOEXEC);
	if(fd < 0)
	{
		return -1;
	}
	ssize_t total = 0;
	while(static_cast<size_t>(total) < size)
	{
		ssize_t n = ::read(fd, buffer + total, size - total);
		if(n < 0 && errno == EINTR)
		{
			continue;
		}
		if(n <= 0)
		{
			if(n < 0)
			{
				total = -1;
			}
			break;
		}
		total += n;
	}
	int saved = errno;
	::close(fd);
	errno = saved;
	return total;
}

ssize_t libc_write_file(const char *path, const char *data, size_t size)
{
	int fd = ::open(path, O_WRONLY | O_CLOEXEC);
	if(fd < 0)
	{
		return -1;
	}
	ssize_t n = ::write(fd, data, size);
	int saved = errno;
	::close(fd);
	errno = saved;
	return n;
}

const char *libc_getenv(const char *name)
{
	return ::getenv(name);
}

bool libc_monotonic_ms(uint64_t *now_ms)
{
	timespec ts;
	if(clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
	{
		return false;
	}
	*now_ms =
	    static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
	return true;
}

uint64_t libc_realtime_ns()
{
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void libc_sleep_us(uint64_t microseconds)
{
	::usleep(static_cast<useconds_t>(microseconds));
}

const morv_platform s_libc = {
    libc_open,   libc_close,        libc_ioctl,       ::mmap,
    ::munmap,    libc_set_cloexec,  libc_bpf,         libc_perf_event_open,
    ::sysconf,   ::gethostname,     libc_read_file,   libc_write_file,
    libc_getenv, libc_monotonic_ms, libc_realtime_ns, libc_sleep_us,
};

morv_platform s_current = s_libc;

template <typename F> void pick(F &slot, F replacement, F fallback)
{
	slot = replacement != nullptr ? replacement : fallback;
}

} // namespace

const morv_platform *morv_get_platform()
{
	return &s_current;
}

const morv_platform *morv_libc_platform()
{
	return &s_libc;
}

void morv_set_platform(const morv_platform *platform)
{
	if(platform == nullptr)
	{
		s_current = s_libc;
		return;
	}
	pick(s_current.open, platform->open, s_libc.open);
	pick(s_current.close, platform->close, s_libc.close);
	pick(s_current.ioctl, platform->ioctl, s_libc.ioctl);
	pick(s_current.mmap, platform->mmap, s_libc.mmap);
	pick(s_current.munmap, platform->munmap, s_libc.munmap);
	pick(s_current.set_cloexec, platform->set_cloexec, s_libc.set_cloexec);
	pick(s_current.bpf, platform->bpf, s_libc.bpf);
	pick(s_current.perf_event_open, platform->perf_event_open, s_libc.perf_event_open);
	pick(s_current.sysconf, platform->sysconf, s_libc.sysconf);
	pick(s_current.gethostname, platform->gethostname, s_libc.gethostname);
	pick(s_current.read_file, platform->read_file, s_libc.read_file);
	pick(s_current.write_file, platform->write_file, s_libc.write_file);
	pick(s_current.getenv, platform->getenv, s_libc.getenv);
	pick(s_current.monotonic_ms, platform->monotonic_ms, s_libc.monotonic_ms);
	pick(s_current.realtime_ns, platform->realtime_ns, s_libc.realtime_ns);
	pick(s_current.sleep_us, platform->sleep_us, s_libc.sleep_us);
}
