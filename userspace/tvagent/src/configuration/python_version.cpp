#include "configuration/python_version.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace
{
int64_t now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/** Reads until a newline, 255 characters, end of output or the deadline. */
bool read_first_line(int fd, std::string &line, int64_t deadline)
{
	line.clear();
	while(line.size() < 255)
	{
		const int64_t left = deadline - now_ms();
		if(left <= 0)
		{
			break;
		}
		struct pollfd pfd = {fd, POLLIN, 0};
		const int ready = poll(&pfd, 1, static_cast<int>(left));
		if(ready < 0 && errno == EINTR)
		{
			continue;
		}
		if(ready <= 0)
		{
			break;
		}
		char c;
		const ssize_t n = read(fd, &c, 1);
		if(n < 0 && errno == EINTR)
		{
			continue;
		}
		if(n <= 0)
		{
			break;
		}
		line += c;
		if(c == '\n')
		{
			break;
		}
	}
	return !line.empty();
}
} // namespace

namespace python_version
{
bool first_output_line(const std::string &binary, std::string &line, int timeout_ms)
{
	if(binary.empty())
	{
		return false;
	}
	int fds[2];
	if(pipe2(fds, O_CLOEXEC) != 0)
	{
		return false;
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
	posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	char *const argv[] = {const_cast<char *>(binary.c_str()), const_cast<char *>("--version"),
	                      const_cast<char *>("-d"), nullptr};
	pid_t pid = -1;
	const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	close(fds[1]);
	if(rc != 0)
	{
		close(fds[0]);
		return false;
	}
	const bool got = read_first_line(fds[0], line, now_ms() + timeout_ms);
	close(fds[0]);
	// The answer is in (or too late): make sure the child does not linger.
	kill(pid, SIGKILL);
	int status = 0;
	while(waitpid(pid, &status, 0) < 0 && errno == EINTR)
	{
	}
	while(!line.empty() && (line.back() == '\n' || line.back() == '\r'))
	{
		line.pop_back();
	}
	return got;
}
} // namespace python_version
