#include "configuration/python_version.h"
#include "platform/agent_platform.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{
const pid_t CHILD_PID = 4242;

/**
 * A child process played by the system-call table: its output, how often
 * poll, read and waitpid are interrupted first, and whether it stays silent
 * (each poll then waits its whole time-out on a fake clock).
 */
struct fake_child
{
	int spawn_result = 0;
	pid_t spawned_pid = CHILD_PID;
	std::string output;
	int poll_interruptions = 0;
	int read_interruptions = 0;
	int wait_interruptions = 0;
	bool silent = false;

	// What the code under test did.
	std::vector<std::string> argv;
	std::string spawned_path;
	std::vector<int> poll_timeouts;
	size_t read_pos = 0;
	std::vector<int> kills;        // signals sent to CHILD_PID
	std::vector<pid_t> other_pids; // signalled or waited for besides CHILD_PID
	int reaped = 0;
	uint64_t now_ns = 1000000000ull;
};

fake_child *s_child = nullptr;

class python_version_seam : public ::testing::Test
{
protected:
	void install(fake_child &child)
	{
		s_child = &child;
		tvagent::agent_platform fake = {};
		fake.monotonic_ns = []() { return s_child->now_ns; };
		fake.spawn = [](pid_t *pid, const char *path, const posix_spawn_file_actions_t *,
		                const posix_spawnattr_t *, char *const argv[], char *const[])
		{
			s_child->spawned_path = path;
			for(char *const *arg = argv; *arg != nullptr; ++arg)
			{
				s_child->argv.push_back(*arg);
			}
			*pid = s_child->spawned_pid;
			return s_child->spawn_result;
		};
		fake.poll = [](pollfd *fds, nfds_t, int timeout_ms)
		{
			s_child->poll_timeouts.push_back(timeout_ms);
			if(s_child->poll_interruptions > 0)
			{
				--s_child->poll_interruptions;
				errno = EINTR;
				return -1;
			}
			if(s_child->silent)
			{
				s_child->now_ns += static_cast<uint64_t>(timeout_ms) * 1000000ull;
				return 0;
			}
			fds[0].revents = POLLIN;
			return 1;
		};
		fake.read = [](int, void *buf, size_t) -> ssize_t
		{
			if(s_child->read_interruptions > 0)
			{
				--s_child->read_interruptions;
				errno = EINTR;
				return -1;
			}
			const std::string &out = s_child->output;
			if(s_child->read_pos >= out.size())
			{
				return 0;
			}
			static_cast<char *>(buf)[0] = out[s_child->read_pos++];
			return 1;
		};
		fake.kill = [](pid_t pid, int sig)
		{
			if(pid == CHILD_PID)
			{
				s_child->kills.push_back(sig);
			}
			else
			{
				s_child->other_pids.push_back(pid);
			}
			return 0;
		};
		fake.waitpid = [](pid_t pid, int *status, int) -> pid_t
		{
			if(s_child->wait_interruptions > 0)
			{
				--s_child->wait_interruptions;
				errno = EINTR;
				return -1;
			}
			if(pid != CHILD_PID)
			{
				s_child->other_pids.push_back(pid);
				errno = ECHILD;
				return -1;
			}
			++s_child->reaped;
			*status = 0;
			return pid;
		};
		tvagent::set_agent_platform(&fake);
	}
	void TearDown() override
	{
		tvagent::set_agent_platform(nullptr);
		s_child = nullptr;
	}
};

struct seam_case
{
	const char *name;
	fake_child child;
	bool answered;
	std::string line;
	bool killed_and_reaped;
};

TEST_F(python_version_seam, answers_interruptions_and_failures)
{
	fake_child silent;
	silent.silent = true;
	fake_child crlf;
	crlf.output = "Python 2.6.6\r\nsecond line\n";
	fake_child interrupted;
	interrupted.output = "Python 2.7.18\n";
	interrupted.poll_interruptions = 2;
	interrupted.read_interruptions = 2;
	interrupted.wait_interruptions = 3;
	fake_child unterminated;
	unterminated.output = "Python 3.6.8";
	fake_child endless;
	endless.output = std::string(300, 'x');
	fake_child missing;
	missing.spawn_result = ENOENT;
	fake_child mute;
	mute.output = "";
	// A spawn that reports success without a pid: 0 would name the agent's
	// own process group, -1 every process.
	fake_child pid_zero;
	pid_zero.output = "Python 3.9.2\n";
	pid_zero.spawned_pid = 0;
	fake_child pid_minus_one = pid_zero;
	pid_minus_one.spawned_pid = -1;

	const seam_case cases[] = {
	    {"silent child", silent, false, "", true},
	    {"line ends are cut, later lines ignored", crlf, true, "Python 2.6.6", true},
	    {"interrupted calls are retried", interrupted, true, "Python 2.7.18", true},
	    {"output ending without newline", unterminated, true, "Python 3.6.8", true},
	    {"first line is capped", endless, true, std::string(255, 'x'), true},
	    {"spawn fails", missing, false, "", false},
	    {"child ends without output", mute, false, "", true},
	    {"spawn gives pid 0", pid_zero, false, "", false},
	    {"spawn gives pid -1", pid_minus_one, false, "", false},
	};
	for(const seam_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		fake_child child = c.child;
		install(child);
		std::string line = "stale";
		EXPECT_EQ(python_version::first_output_line("/opt/py/python", line, 100),
		          c.answered);
		if(c.answered)
		{
			EXPECT_EQ(line, c.line);
		}
		EXPECT_EQ(child.spawned_path, "/opt/py/python");
		EXPECT_EQ(child.argv,
		          (std::vector<std::string>{"/opt/py/python", "--version", "-d"}));
		EXPECT_TRUE(child.other_pids.empty()) << "another pid signalled or waited for";
		if(c.killed_and_reaped)
		{
			EXPECT_EQ(child.kills, std::vector<int>{SIGKILL});
			EXPECT_EQ(child.reaped, 1);
			EXPECT_EQ(child.wait_interruptions, 0);
		}
		else
		{
			EXPECT_TRUE(child.kills.empty());
			EXPECT_EQ(child.reaped, 0);
			EXPECT_TRUE(child.poll_timeouts.empty());
		}
		tvagent::set_agent_platform(nullptr);
	}
}

TEST_F(python_version_seam, silent_child_is_given_up_at_the_deadline)
{
	const int timeouts[] = {1, 100, 5000};
	for(int timeout_ms : timeouts)
	{
		SCOPED_TRACE(timeout_ms);
		fake_child child;
		child.silent = true;
		const uint64_t start = child.now_ns;
		install(child);
		std::string line;
		EXPECT_FALSE(python_version::first_output_line("/opt/py/python", line, timeout_ms));
		// One wait for the whole time left, then the deadline ends the read.
		EXPECT_EQ(child.poll_timeouts, std::vector<int>{timeout_ms});
		EXPECT_EQ(child.now_ns - start, static_cast<uint64_t>(timeout_ms) * 1000000ull);
		EXPECT_EQ(child.kills, std::vector<int>{SIGKILL});
		EXPECT_EQ(child.reaped, 1);
		tvagent::set_agent_platform(nullptr);
	}
}

TEST_F(python_version_seam, empty_path_starts_nothing)
{
	fake_child child;
	install(child);
	std::string line;
	EXPECT_FALSE(python_version::first_output_line("", line, 100));
	EXPECT_TRUE(child.argv.empty());
	EXPECT_TRUE(child.kills.empty());
}
} // namespace
