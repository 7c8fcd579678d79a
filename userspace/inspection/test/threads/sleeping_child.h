// A child process running sleep with known arguments and environment,
// killed and reaped on demand or at the end.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

class sleeping_child
{
public:
	static constexpr const char *ARG = "1000";
	static constexpr const char *ENV = "TROVI_TEST_MARK=sleeping child";

	sleeping_child()
	{
		m_pid = fork();
		if(m_pid == 0)
		{
			char *const argv[] = {const_cast<char *>("sleep"), const_cast<char *>(ARG),
			                      nullptr};
			char *const envp[] = {const_cast<char *>(ENV), nullptr};
			execve("/bin/sleep", argv, envp);
			_exit(127);
		}
		// Until the exec is done the child still shows the test's name.
		while(comm() != "sleep" && !m_reaped)
		{
			// A failed exec ends the child: stop waiting for it.
			m_reaped = waitpid(m_pid, nullptr, WNOHANG) == m_pid;
			std::this_thread::yield();
		}
	}
	~sleeping_child() { stop(); }
	sleeping_child(const sleeping_child &) = delete;
	sleeping_child &operator=(const sleeping_child &) = delete;

	pid_t pid() const { return m_pid; }
	void stop()
	{
		if(m_pid > 0 && !m_reaped)
		{
			kill(m_pid, SIGKILL);
			waitpid(m_pid, nullptr, 0);
			m_reaped = true;
		}
	}

private:
	std::string comm() const
	{
		std::ifstream in("/proc/" + std::to_string(m_pid) + "/comm");
		std::string line;
		std::getline(in, line);
		return line;
	}

	pid_t m_pid = -1;
	bool m_reaped = false;
};
