#include "capture/morv_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "uvex/morv_uvex_status.h"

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

const char *libc_uvex_ring_name()
{
	return MORV_UVEX_RING_NAME;
}

const char *libc_uvex_descs_name()
{
	return MORV_UVEX_DESCS_NAME;
}

constexpr size_t k_host_root_max = 1024;
char s_host_root[k_host_root_max + 1];
std::once_flag s_host_root_once;

const char *libc_host_root()
{
	std::call_once(s_host_root_once,
	               []
	               {
		               const char *value = ::getenv("VELMOR_HOST_ROOT");
		               if(value != nullptr)
		               {
			               strncpy(s_host_root, value, k_host_root_max);
			               s_host_root[k_host_root_max] = '\0';
		               }
	               });
	return s_host_root;
}

bool libc_pid_alive(uint32_t pid)
{
	char path[32];
	snprintf(path, sizeof(path), "/proc/%u", pid);
	struct stat st;
	return ::stat(path, &st) == 0;
}

bool libc_raise_memlock()
{
	rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
	return ::setrlimit(RLIMIT_MEMLOCK, &unlimited) == 0;
}

bool libc_kernel_release(char *out, size_t n)
{
	utsname u;
	if(::uname(&u) != 0)
	{
		return false;
	}
	snprintf(out, n, "%s", u.release);
	return true;
}

bool libc_wall_clock_ns(uint64_t *ns)
{
	timeval tv;
	if(::gettimeofday(&tv, nullptr) != 0)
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
	int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
	if(fd < 0)
	{
		return false;
	}
	::close(fd);
	return true;
}

const morv_platform s_libc = {
    libc_open,
    libc_close,
    libc_ioctl,
    ::mmap,
    ::munmap,
    ::madvise,
    libc_set_cloexec,
    libc_bpf,
    libc_perf_event_open,
    ::sysconf,
    ::gethostname,
    libc_read_file,
    libc_write_file,
    libc_getenv,
    libc_monotonic_ms,
    libc_realtime_ns,
    libc_sleep_us,
    ::shm_open,
    ::ftruncate,
    libc_uvex_ring_name,
    libc_uvex_descs_name,
    libc_host_root,
    libc_pid_alive,
    libc_raise_memlock,
    libc_kernel_release,
    libc_wall_clock_ns,
    libc_boot_clock_ns,
    libc_udp_socket_probe,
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
	pick(s_current.madvise, platform->madvise, s_libc.madvise);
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
	pick(s_current.shm_open, platform->shm_open, s_libc.shm_open);
	pick(s_current.ftruncate, platform->ftruncate, s_libc.ftruncate);
	pick(s_current.uvex_ring_name, platform->uvex_ring_name, s_libc.uvex_ring_name);
	pick(s_current.uvex_descs_name, platform->uvex_descs_name, s_libc.uvex_descs_name);
	pick(s_current.host_root, platform->host_root, s_libc.host_root);
	pick(s_current.pid_alive, platform->pid_alive, s_libc.pid_alive);
	pick(s_current.raise_memlock, platform->raise_memlock, s_libc.raise_memlock);
	pick(s_current.kernel_release, platform->kernel_release, s_libc.kernel_release);
	pick(s_current.wall_clock_ns, platform->wall_clock_ns, s_libc.wall_clock_ns);
	pick(s_current.boot_clock_ns, platform->boot_clock_ns, s_libc.boot_clock_ns);
	pick(s_current.udp_socket_probe, platform->udp_socket_probe, s_libc.udp_socket_probe);
}
