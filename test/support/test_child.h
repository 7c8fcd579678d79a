#pragma once
// A child process of a test: a piece of work in a fork, or a program. It is
// signalled only while it is known to be that child, and reaped when it is
// stopped, waited for or dropped. A pid below 1 names a process group or
// every process of the machine (as root, kill(-1, SIGKILL) ends them all): a
// start that failed leaves no pid at all, so there is nothing to signal.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace tvx_test
{

/** How a program child starts: its environment, folder and descriptors. */
struct program_setup
{
	/** NAME=value entries; the test's own environment when unset. */
	std::optional<std::vector<std::string>> environment;
	/** The child's working folder; the test's own when empty. */
	std::string work_dir;
	/** Standard input from /dev/null. */
	bool null_input = false;
	/** Standard output and error into these files (created, truncated); kept when empty. */
	std::string output;
	std::string errors;
	/**
	 * (the test's descriptor, the child's number), set after the files. The
	 * test's other descriptors reach the program unless they are close-on-exec:
	 * make the pipes for a child with O_CLOEXEC.
	 */
	std::vector<std::pair<int, int>> descriptors;
	/** The program's path when argv[0] is not it. */
	std::string path;
	/** The program (path, else argv[0]) looked up in PATH rather than taken as a path. */
	bool search_path = false;
};

class test_child
{
public:
	/** No child. */
	test_child() = default;

	/** Runs work in a forked child, whose exit code is work's result. */
	static test_child fork_work(const std::function<int()> &work)
	{
		test_child child;
		const pid_t pid = fork();
		if(pid < 0)
		{
			child.m_error = errno;
			return child;
		}
		if(pid == 0)
		{
			_exit(work());
		}
		child.m_pid = pid;
		return child;
	}

	/**
	 * Runs a program; a child only once the program runs. A program that
	 * could not be run (missing, not executable) leaves no child, and
	 * start_error() says why. Returns after the exec: until then the child
	 * holds copies of all the test's descriptors, listening sockets too.
	 */
	static test_child start_program(const std::vector<std::string> &argv,
	                                const program_setup &setup = {})
	{
		test_child child;
		if(argv.empty())
		{
			child.m_error = EINVAL;
			return child;
		}
		// Built before the fork: the child of a threaded test may not
		// allocate, another thread may have held the allocator's lock.
		std::vector<char *> args = pointers(argv);
		std::vector<char *> env;
		if(setup.environment)
		{
			env = pointers(*setup.environment);
		}
		char *const *envp = setup.environment ? env.data() : environ;
		// The write end closes at the exec; before, the child writes its errno.
		int exec_seen[2];
		if(pipe2(exec_seen, O_CLOEXEC) != 0)
		{
			child.m_error = errno;
			return child;
		}
		const pid_t pid = fork();
		if(pid < 0)
		{
			child.m_error = errno;
			::close(exec_seen[0]);
			::close(exec_seen[1]);
			return child;
		}
		if(pid == 0)
		{
			::close(exec_seen[0]);
			const int error = exec_in_child(setup, args.data(), envp);
			(void)!::write(exec_seen[1], &error, sizeof(error));
			_exit(127);
		}
		::close(exec_seen[1]);
		int error = 0;
		ssize_t n;
		while((n = ::read(exec_seen[0], &error, sizeof(error))) < 0 && errno == EINTR)
		{
		}
		::close(exec_seen[0]);
		if(n != 0)
		{
			// The program never ran: reap the child that tried.
			reap(pid);
			child.m_error = n == static_cast<ssize_t>(sizeof(error)) ? error : EIO;
			return child;
		}
		child.m_pid = pid;
		return child;
	}

	~test_child() { stop(); }

	test_child(test_child &&other) noexcept
	    : m_pid(std::exchange(other.m_pid, -1)), m_error(other.m_error)
	{
	}
	test_child &operator=(test_child &&other) noexcept
	{
		if(this != &other)
		{
			stop();
			m_pid = std::exchange(other.m_pid, -1);
			m_error = other.m_error;
		}
		return *this;
	}
	test_child(const test_child &) = delete;
	test_child &operator=(const test_child &) = delete;

	/** Whether a child was started and is not reaped yet. */
	bool running() const { return m_pid > 0; }
	/** Its pid, -1 when there is none. */
	pid_t pid() const { return m_pid; }
	/** Why the start failed (an errno value); 0 when it started. */
	int start_error() const { return m_error; }

	/** Sends a signal to the child; false, and nothing sent, when there is none. */
	bool signal(int sig)
	{
		// A pid below 1 names a process group or every process: never one of ours.
		if(m_pid < 1)
		{
			return false;
		}
		return ::kill(m_pid, sig) == 0;
	}

	/** Signals the child and reaps it: its wait status, -1 when there was no child. */
	int stop(int sig = SIGKILL)
	{
		if(!signal(sig))
		{
			return -1;
		}
		return wait();
	}

	/** Waits for the child to end: its wait status, -1 when there was no child. */
	int wait()
	{
		if(m_pid < 1)
		{
			return -1;
		}
		const int status = reap(m_pid);
		m_pid = -1;
		return status;
	}

	/** Whether the child has ended; it is reaped then, its wait status in *status. */
	bool ended(int *status = nullptr)
	{
		if(m_pid < 1)
		{
			return true;
		}
		int got = 0;
		const pid_t done = waitpid(m_pid, &got, WNOHANG);
		if(done == 0)
		{
			return false;
		}
		m_pid = -1;
		if(status != nullptr)
		{
			*status = done < 0 ? -1 : got;
		}
		return true;
	}

	/**
	 * Waits up to limit for the child to end: its wait status; a child still
	 * running then is stopped with SIGKILL, and the result is -1.
	 */
	int wait_for(std::chrono::milliseconds limit)
	{
		const auto deadline = std::chrono::steady_clock::now() + limit;
		int status = -1;
		while(!ended(&status))
		{
			if(std::chrono::steady_clock::now() >= deadline)
			{
				stop(SIGKILL);
				return -1;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return status;
	}

private:
	static constexpr int c_write = O_WRONLY | O_CREAT | O_TRUNC;

	static std::vector<char *> pointers(const std::vector<std::string> &texts)
	{
		std::vector<char *> out;
		for(const std::string &text : texts)
		{
			out.push_back(const_cast<char *>(text.c_str()));
		}
		out.push_back(nullptr);
		return out;
	}

	// In the child between fork and exec, async-signal-safe calls only: the
	// errno of the step that failed.
	static int exec_in_child(const program_setup &setup, char *const *args, char *const *envp)
	{
		const bool shared_file = !setup.output.empty() && setup.output == setup.errors;
		if((setup.null_input && !open_as("/dev/null", O_RDONLY, STDIN_FILENO)) ||
		   (!setup.output.empty() &&
		    !open_as(setup.output.c_str(), c_write, STDOUT_FILENO)) ||
		   (shared_file && !dup_as(STDOUT_FILENO, STDERR_FILENO)) ||
		   (!shared_file && !setup.errors.empty() &&
		    !open_as(setup.errors.c_str(), c_write, STDERR_FILENO)))
		{
			return errno;
		}
		for(const auto &[from, to] : setup.descriptors)
		{
			if(!dup_as(from, to))
			{
				return errno;
			}
		}
		if(!setup.work_dir.empty() && chdir(setup.work_dir.c_str()) != 0)
		{
			return errno;
		}
		const char *program = setup.path.empty() ? args[0] : setup.path.c_str();
		if(setup.search_path)
		{
			execvpe(program, args, envp);
		}
		else
		{
			execve(program, args, envp);
		}
		return errno;
	}

	static bool open_as(const char *path, int flags, int target)
	{
		const int fd = ::open(path, flags, 0644);
		if(fd < 0)
		{
			return false;
		}
		if(fd == target)
		{
			return true;
		}
		const bool done = dup2(fd, target) >= 0;
		const int error = errno;
		::close(fd);
		errno = error;
		return done;
	}

	// The copy stays open across the exec, even when it is the descriptor itself.
	static bool dup_as(int from, int to)
	{
		if(from == to)
		{
			const int flags = fcntl(from, F_GETFD);
			return flags >= 0 && fcntl(from, F_SETFD, flags & ~FD_CLOEXEC) == 0;
		}
		return dup2(from, to) >= 0;
	}

	static int reap(pid_t pid)
	{
		int status = 0;
		pid_t done;
		while((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
		{
		}
		return done == pid ? status : -1;
	}

	pid_t m_pid = -1;
	int m_error = 0;
};

} // namespace tvx_test
