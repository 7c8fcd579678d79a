// A child process running sleep with known arguments and environment,
// killed and reaped on demand or at the end.
#pragma once

#include "test_child.h"

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

class sleeping_child
{
public:
	static constexpr const char *ARG = "1000";
	static constexpr const char *ENV = "TROVI_TEST_MARK=sleeping child";

	sleeping_child() : m_child(start()), m_pid(m_child.pid())
	{
		// The exec is done, but its arguments may not show yet.
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while(command_line() != c_command_line && !m_child.ended() &&
		      std::chrono::steady_clock::now() < end)
		{
			std::this_thread::yield();
		}
	}

	/** The child's pid, also once it is reaped; -1 when sleep could not be started. */
	pid_t pid() const { return m_pid; }
	void stop() { m_child.stop(); }

private:
	static inline const std::string c_command_line = std::string("sleep") + '\0' + ARG + '\0';

	static tvx_test::test_child start()
	{
		tvx_test::program_setup setup;
		setup.environment = std::vector<std::string>{ENV};
		setup.path = "/bin/sleep";
		return tvx_test::test_child::start_program({"sleep", ARG}, setup);
	}

	std::string command_line() const
	{
		std::ifstream in("/proc/" + std::to_string(m_pid) + "/cmdline");
		return std::string(std::istreambuf_iterator<char>(in),
		                   std::istreambuf_iterator<char>());
	}

	tvx_test::test_child m_child;
	pid_t m_pid;
};
