#pragma once
// Runs a piece of work in a child process under a generous outer limit that
// only a hang exceeds, so that a test of work that must end can fail instead
// of hanging the test program. The child's exit code is the work's result.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tvx_test
{

/** The child's exit code; -1 when it was stopped at the limit or did not exit. */
inline int run_bounded(const std::function<int()> &work, std::chrono::seconds limit)
{
	const pid_t child = fork();
	if(child < 0)
	{
		return -1;
	}
	if(child == 0)
	{
		_exit(work());
	}
	const auto deadline = std::chrono::steady_clock::now() + limit;
	int status = 0;
	while(waitpid(child, &status, WNOHANG) == 0)
	{
		if(std::chrono::steady_clock::now() >= deadline)
		{
			kill(child, SIGKILL);
			waitpid(child, &status, 0);
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace tvx_test
