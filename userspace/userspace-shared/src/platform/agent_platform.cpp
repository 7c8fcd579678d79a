#include "platform/agent_platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace tvagent
{
namespace
{
uint64_t clock_ns(clockid_t clock)
{
	timespec ts;
	clock_gettime(clock, &ts);
	return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t libc_monotonic_ns()
{
	return clock_ns(CLOCK_MONOTONIC);
}

uint64_t libc_realtime_ns()
{
	return clock_ns(CLOCK_REALTIME);
}

uint64_t libc_monotonic_coarse_ns()
{
	return clock_ns(CLOCK_MONOTONIC_COARSE);
}

// mq_open is variadic in libc; the table's entry always passes mode and attributes.
mqd_t libc_mq_open(const char *name, int flags, mode_t mode, mq_attr *attributes)
{
	return ::mq_open(name, flags, mode, attributes);
}

// Sleeps the whole time even when signals interrupt it.
void libc_sleep_ns(uint64_t nanoseconds)
{
	timespec left = {static_cast<time_t>(nanoseconds / 1000000000ull),
	                 static_cast<long>(nanoseconds % 1000000000ull)};
	while(nanosleep(&left, &left) != 0 && errno == EINTR)
	{
	}
}

int libc_accept(int fd, sockaddr *address, socklen_t *length)
{
	return ::accept(fd, address, length);
}

int libc_fcntl(int fd, int command, int argument)
{
	return ::fcntl(fd, command, argument);
}

int libc_open(const char *path, int flags, mode_t mode)
{
	return ::open(path, flags, mode);
}

// Signals one process. A pid below 1 names a process group or every process
// the caller may signal, which the agent never means: a pid from a failed
// start or a faked table must not reach them.
int libc_kill(pid_t pid, int sig)
{
	if(pid < 1)
	{
		errno = EINVAL;
		return -1;
	}
	return ::kill(pid, sig);
}

pid_t libc_getpid()
{
	return ::getpid();
}

pid_t libc_getppid()
{
	return ::getppid();
}

const agent_platform s_libc = {
    ::socket,
    ::connect,
    ::bind,
    ::listen,
    libc_accept,
    ::setsockopt,
    ::poll,
    ::close,
    libc_monotonic_ns,
    libc_realtime_ns,
    libc_sleep_ns,
    ::posix_spawn,
    ::waitpid,
    libc_kill,
    ::pthread_kill,
    libc_getpid,
    libc_getppid,
    libc_monotonic_coarse_ns,
    libc_mq_open,
    ::mq_getattr,
    ::mq_send,
    ::mq_timedreceive,
    ::mq_close,
    ::mq_unlink,
    ::getsockopt,
    ::getsockname,
    libc_fcntl,
    ::read,
    ::write,
    ::shutdown,
    ::getaddrinfo,
    ::freeaddrinfo,
    ::writev,
    ::dlsym,
    libc_open,
    ::fstat,
    ::readlink,
    ::opendir,
    ::readdir,
    ::closedir,
    ::uname,
    ::sysconf,
    ::sysinfo,
    ::statfs,
    ::getenv,
    ::getrusage,
    ::getloadavg,
};

agent_platform s_current = s_libc;

template <typename F> void pick(F &slot, F replacement, F fallback)
{
	slot = replacement != nullptr ? replacement : fallback;
}
} // namespace

const agent_platform *get_agent_platform()
{
	return &s_current;
}

const agent_platform *libc_agent_platform()
{
	return &s_libc;
}

void set_agent_platform(const agent_platform *platform)
{
	if(platform == nullptr)
	{
		s_current = s_libc;
		return;
	}
	pick(s_current.socket, platform->socket, s_libc.socket);
	pick(s_current.connect, platform->connect, s_libc.connect);
	pick(s_current.bind, platform->bind, s_libc.bind);
	pick(s_current.listen, platform->listen, s_libc.listen);
	pick(s_current.accept, platform->accept, s_libc.accept);
	pick(s_current.setsockopt, platform->setsockopt, s_libc.setsockopt);
	pick(s_current.poll, platform->poll, s_libc.poll);
	pick(s_current.close, platform->close, s_libc.close);
	pick(s_current.monotonic_ns, platform->monotonic_ns, s_libc.monotonic_ns);
	pick(s_current.realtime_ns, platform->realtime_ns, s_libc.realtime_ns);
	pick(s_current.sleep_ns, platform->sleep_ns, s_libc.sleep_ns);
	pick(s_current.spawn, platform->spawn, s_libc.spawn);
	pick(s_current.waitpid, platform->waitpid, s_libc.waitpid);
	pick(s_current.kill, platform->kill, s_libc.kill);
	pick(s_current.pthread_kill, platform->pthread_kill, s_libc.pthread_kill);
	pick(s_current.getpid, platform->getpid, s_libc.getpid);
	pick(s_current.getppid, platform->getppid, s_libc.getppid);
	pick(s_current.monotonic_coarse_ns, platform->monotonic_coarse_ns,
	     s_libc.monotonic_coarse_ns);
	pick(s_current.mq_open, platform->mq_open, s_libc.mq_open);
	pick(s_current.mq_getattr, platform->mq_getattr, s_libc.mq_getattr);
	pick(s_current.mq_send, platform->mq_send, s_libc.mq_send);
	pick(s_current.mq_timedreceive, platform->mq_timedreceive, s_libc.mq_timedreceive);
	pick(s_current.mq_close, platform->mq_close, s_libc.mq_close);
	pick(s_current.mq_unlink, platform->mq_unlink, s_libc.mq_unlink);
	pick(s_current.getsockopt, platform->getsockopt, s_libc.getsockopt);
	pick(s_current.getsockname, platform->getsockname, s_libc.getsockname);
	pick(s_current.fcntl, platform->fcntl, s_libc.fcntl);
	pick(s_current.read, platform->read, s_libc.read);
	pick(s_current.write, platform->write, s_libc.write);
	pick(s_current.shutdown, platform->shutdown, s_libc.shutdown);
	pick(s_current.getaddrinfo, platform->getaddrinfo, s_libc.getaddrinfo);
	pick(s_current.freeaddrinfo, platform->freeaddrinfo, s_libc.freeaddrinfo);
	pick(s_current.writev, platform->writev, s_libc.writev);
	pick(s_current.dlsym, platform->dlsym, s_libc.dlsym);
	pick(s_current.open, platform->open, s_libc.open);
	pick(s_current.fstat, platform->fstat, s_libc.fstat);
	pick(s_current.readlink, platform->readlink, s_libc.readlink);
	pick(s_current.opendir, platform->opendir, s_libc.opendir);
	pick(s_current.readdir, platform->readdir, s_libc.readdir);
	pick(s_current.closedir, platform->closedir, s_libc.closedir);
	pick(s_current.uname, platform->uname, s_libc.uname);
	pick(s_current.sysconf, platform->sysconf, s_libc.sysconf);
	pick(s_current.sysinfo, platform->sysinfo, s_libc.sysinfo);
	pick(s_current.statfs, platform->statfs, s_libc.statfs);
	pick(s_current.getenv, platform->getenv, s_libc.getenv);
	pick(s_current.getrusage, platform->getrusage, s_libc.getrusage);
	pick(s_current.getloadavg, platform->getloadavg, s_libc.getloadavg);
}
} // namespace tvagent
