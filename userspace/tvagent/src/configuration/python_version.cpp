#include "configuration/python_version.h"

#include "platform/agent_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace
{
int64_t now_ms()
{
	return static_cast<int64_t>(tvagent::get_agent_platform()->monotonic_ns() / 1000000ull);
}

/** Reads until a newline, 255 characters, end of output or the deadline. */
bool read_first_line(int fd, std::string &line, int64_t deadline)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	line.clear();
	while(line.size() < 255)
	{
		const int64_t left = deadline - now_ms();
		if(left <= 0)
		{
			break;
		}
		struct pollfd pfd = {fd, POLLIN, 0};
		const int ready = os->poll(&pfd, 1, static_cast<int>(left));
		if(ready < 0 && errno == EINTR)
		{
			continue;
		}
		if(ready <= 0)
		{
			break;
		}
		char c;
		const ssize_t n = os->read(fd, &c, 1);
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
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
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
	const int rc = os->spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	os->close(fds[1]);
	// Without a pid of its own there is no child to signal: a pid below 1
	// names the agent's process group or every process.
	if(rc != 0 || pid < 1)
	{
		os->close(fds[0]);
		return false;
	}
	const bool got = read_first_line(fds[0], line, now_ms() + timeout_ms);
	os->close(fds[0]);
	// The answer is in (or too late): make sure the child does not linger.
	os->kill(pid, SIGKILL);
	int status = 0;
	while(os->waitpid(pid, &status, 0) < 0 && errno == EINTR)
	{
	}
	while(!line.empty() && (line.back() == '\n' || line.back() == '\r'))
	{
		line.pop_back();
	}
	return got;
}
} // namespace python_version
