// The tests' child helper: a start that failed leaves nothing to signal, and
// every child it started is reaped.
#include "bounded_child.h"
#include "case_names.h"
#include "test_child.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using tvx_test::program_setup;
using tvx_test::test_child;

// Whether pid is no child of this process any more (reaped), without signalling it.
bool reaped(pid_t pid)
{
	errno = 0;
	// A running child makes waitpid return 0, and one that has ended but was not collected returns
	// its pid, so both count as not reaped. In the second case this very call collects it.
	return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// One start that must fail, with error as the errno that start_error() has to report.
struct failed_start
{
	const char *name;
	std::vector<std::string> argv;
	std::string work_dir;
	int error;
};

class test_child_failed_start : public ::testing::TestWithParam<failed_start>
{
};

TEST_P(test_child_failed_start, leaves_no_pid_and_signals_nothing)
{
	const failed_start &c = GetParam();
	// A sibling that any signal to a group or to every process would reach.
	test_child canary = test_child::start_program({"/bin/sleep", "30"});
	ASSERT_TRUE(canary.running()) << strerror(canary.start_error());

	program_setup setup;
	setup.work_dir = c.work_dir;
	test_child failed = test_child::start_program(c.argv, setup);
	EXPECT_FALSE(failed.running());
	// To kill(), -1 means every process that may be signalled, so the calls below must refuse to
	// act on this pid.
	EXPECT_EQ(-1, failed.pid());
	EXPECT_EQ(c.error, failed.start_error()) << strerror(failed.start_error());
	EXPECT_FALSE(failed.signal(SIGKILL)) << "refused: there is no child";
	EXPECT_EQ(-1, failed.stop(SIGKILL));
	EXPECT_EQ(-1, failed.wait());
	EXPECT_TRUE(failed.ended());
	// Assigning over the failed object makes it give up its old state, which must not signal
	// anything either.
	failed = test_child();

	EXPECT_FALSE(canary.ended()) << "the sibling still runs";
	const int status = canary.stop(SIGTERM);
	// The calls on the failed start used SIGKILL, while the sibling is stopped with SIGTERM. A
	// stray signal would thus show up as a different cause of death.
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
	    << "the sibling ended only at its own signal: " << status;
}

INSTANTIATE_TEST_SUITE_P(
    starts, test_child_failed_start,
    ::testing::Values(
        failed_start{"missing_program", {"/nonexistent/tvx-no-such-program"}, "", ENOENT},
        failed_start{"missing_working_folder", {"/bin/true"}, "/nonexistent/tvx-no-folder", ENOENT},
        failed_start{"folder_as_program", {"/"}, "", EACCES},
        failed_start{"no_arguments", {}, "", EINVAL}),
    tvx_test::case_name());

TEST(test_child, a_program_runs_with_its_setup_and_is_reaped)
{
	tvx_test::temp_dir dir("tvx_test_child");
	program_setup setup;
	setup.environment = std::vector<std::string>{"TVX_MARK=here"};
	setup.work_dir = dir.path();
	setup.null_input = true;
	setup.output = dir.path() + "/out";
	setup.errors = dir.path() + "/err";
	// The shell prints its folder and the variable to one file and "oops" to the other, so a
	// single run checks the folder, the environment and both redirections. Exit code 3 cannot be
	// mistaken for success.
	test_child child = test_child::start_program(
	    {"/bin/sh", "-c", "pwd; echo \"$TVX_MARK\"; echo oops >&2; exit 3"}, setup);
	ASSERT_TRUE(child.running()) << strerror(child.start_error());
	// Kept before the wait, because the pid is still needed to check the reaping.
	const pid_t pid = child.pid();
	const int status = child.wait();
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
	EXPECT_EQ(dir.path() + "\nhere\n", tvx_test::read_file(setup.output));
	EXPECT_EQ("oops\n", tvx_test::read_file(setup.errors));
	EXPECT_TRUE(reaped(pid));
	// Once a child is reaped its pid may go to another process, so even signal 0 is refused.
	EXPECT_FALSE(child.signal(0)) << "a reaped child is never signalled";
}

TEST(test_child, a_stopped_or_dropped_child_is_reaped)
{
	test_child stopped = test_child::start_program({"/bin/sleep", "30"});
	ASSERT_TRUE(stopped.running());
	const pid_t first = stopped.pid();
	const int status = stopped.stop();
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
	EXPECT_TRUE(reaped(first));
	EXPECT_EQ(-1, stopped.stop()) << "stopped once";

	// Declared outside the block so that the pid is still known after the child object is
	// destroyed.
	pid_t second = -1;
	{
		test_child dropped = test_child::fork_work(
		    []
		    {
			    // Returns only after a signal, so the child cannot end by itself and the
			    // destructor has to stop it.
			    pause();
			    return 0;
		    });
		ASSERT_TRUE(dropped.running());
		second = dropped.pid();
	}
	EXPECT_TRUE(reaped(second));
}

TEST(test_child, work_gives_its_exit_code_and_a_hang_is_stopped_at_the_limit)
{
	EXPECT_EQ(7, tvx_test::run_bounded([] { return 7; }, std::chrono::seconds(60)));

	test_child hanging = test_child::fork_work(
	    []
	    {
		    pause();
		    return 0;
	    });
	ASSERT_TRUE(hanging.running());
	const pid_t pid = hanging.pid();
	// When the limit passes, wait_for does more than give up: it ends the child and reaps it, and
	// -1 stands in place of a status.
	EXPECT_EQ(-1, hanging.wait_for(std::chrono::milliseconds(100)));
	EXPECT_FALSE(hanging.running());
	EXPECT_TRUE(reaped(pid));
}
} // namespace
