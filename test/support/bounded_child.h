#pragma once
// Runs a piece of work in a child process under a generous outer limit that
// only a hang exceeds, so that a test of work that must end can fail instead
// of hanging the test program. The child's exit code is the work's result.

#include "test_child.h"

#include <sys/wait.h>

#include <chrono>
#include <functional>

namespace tvx_test
{

/** The child's exit code; -1 when it did not start, was stopped at the limit or did not exit. */
inline int run_bounded(const std::function<int()> &work, std::chrono::seconds limit)
{
	test_child child = test_child::fork_work(work);
	const int status = child.wait_for(limit);
	return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace tvx_test
