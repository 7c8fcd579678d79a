// The keeper of the runtimes' sandbox: a program that dies with a daemon
// running leaves neither the daemon nor the sandbox's directory behind.
#include "runtime_sandbox.h"
#include "test_files.h"
#include "test_peers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tvx_test::runtimes;

namespace
{
const char *const c_report_variable = "TVX_KEEPER_CHILD_REPORT";

// Whether a process of that pid still runs the given command line.
bool runs(pid_t pid, const std::string &command)
{
	std::string cmdline = tvx_test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
	for(char &c : cmdline)
	{
		c = c == '\0' ? ' ' : c;
	}
	return cmdline.find(command) != std::string::npos;
}

// Run by the test below as a program of its own: starts a daemon in the
// sandbox, says where, and dies without any teardown.
TEST(runtime_keeper, DISABLED_child_dies_with_a_daemon_running)
{
	const char *report = getenv(c_report_variable);
	ASSERT_NE(report, nullptr);
	runtime_sandbox &sandbox = runtime_sandbox::get();
	const pid_t pid = sandbox.start("sleeper", {"sleep", "1000"});
	ASSERT_GT(pid, 0);
	tvx_test::write_file(report, sandbox.dir() + " " + std::to_string(pid) + "\n");
	std::abort();
}

TEST(runtime_keeper, daemon_and_directory_of_a_crashed_program_are_gone)
{
	tvx_test::temp_dir work("keeper");
	const std::string report = work.path() + "/report";
	char self[4096] = {};
	ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
	const tvx_test::program_result child = tvx_test::run_program(
	    {"/usr/bin/env", std::string(c_report_variable) + "=" + report, self,
	     "--gtest_also_run_disabled_tests",
	     "--gtest_filter=runtime_keeper.DISABLED_child_dies_with_a_daemon_running"},
	    work.path());
	EXPECT_NE(child.status, 0);
	std::ifstream in(report);
	std::string dir;
	pid_t daemon = 0;
	in >> dir >> daemon;
	ASSERT_FALSE(dir.empty()) << child.out << child.err;
	ASSERT_GT(daemon, 0);

	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while((std::filesystem::exists(dir) || runs(daemon, "sleep 1000")) &&
	      std::chrono::steady_clock::now() < end)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	EXPECT_FALSE(std::filesystem::exists(dir));
	EXPECT_FALSE(runs(daemon, "sleep 1000"));
}

// A recorded pid whose process is no longer the one recorded (a daemon that
// died and was reaped, its number given to another program) is left alone;
// the recorded process itself is stopped.
TEST(runtime_keeper, a_recorded_pid_is_signalled_only_while_it_is_the_same_process)
{
	const pid_t other = fork();
	if(other == 0)
	{
		execl("/bin/sleep", "sleep", "1000", static_cast<char *>(nullptr));
		_exit(127);
	}
	ASSERT_GT(other, 0);
	const std::string started = process_start_time(other);
	ASSERT_FALSE(started.empty());
	const struct
	{
		const char *what;
		std::string recorded;
		bool stopped;
	} cases[] = {
	    {"another start time", std::to_string(other) + " " + started + "1\n", false},
	    {"no start time", std::to_string(other) + "\n", false},
	    {"the same process", std::to_string(other) + " " + started + "\n", true},
	};
	for(const auto &c : cases)
	{
		std::string dir = "/tmp/tvx-runtimes.XXXXXX";
		ASSERT_NE(mkdtemp(dir.data()), nullptr);
		std::filesystem::create_directories(dir + "/pids");
		tvx_test::write_file(dir + "/pids/daemon", c.recorded);
		const tvx_test::program_result stop =
		    tvx_test::run_program({"/bin/sh", TVX_STOP_RUNTIMES_SCRIPT, dir}, "/tmp");
		EXPECT_EQ(stop.status, 0) << c.what << stop.err;
		EXPECT_FALSE(std::filesystem::exists(dir)) << c.what;
		int status = 0;
		EXPECT_EQ(c.stopped ? other : 0, waitpid(other, &status, WNOHANG)) << c.what;
	}
	if(waitpid(other, nullptr, WNOHANG) == 0)
	{
		kill(other, SIGKILL);
		waitpid(other, nullptr, 0);
	}
}
} // namespace
