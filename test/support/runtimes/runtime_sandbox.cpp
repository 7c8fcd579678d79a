#include "runtime_sandbox.h"

#include "test_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace tvx_test::runtimes
{
namespace
{
// podman refuses a run root longer than 50 characters, which a folder inside
// the test command's own temporary folder exceeds: the runtimes get a folder
// directly under /tmp, which the keeper removes as it would any other.
std::string short_runtime_dir()
{
	std::string path = "/tmp/tvx-runtimes.XXXXXX";
	if(mkdtemp(path.data()) == nullptr)
	{
		throw std::runtime_error("mkdtemp failed: " + path + ": " + std::strerror(errno));
	}
	return path;
}

// The program's environment with the extra NAME=value entries in force.
std::vector<std::string> environment_with(const std::vector<std::string> &extra)
{
	std::vector<std::string> env;
	for(char **entry = environ; *entry != nullptr; entry++)
	{
		const std::string text(*entry);
		bool replaced = false;
		for(const std::string &e : extra)
		{
			replaced |= text.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0;
		}
		if(!replaced)
		{
			env.push_back(text);
		}
	}
	env.insert(env.end(), extra.begin(), extra.end());
	return env;
}

std::vector<char *> pointers(std::vector<std::string> &texts)
{
	std::vector<char *> out;
	for(std::string &t : texts)
	{
		out.push_back(t.data());
	}
	out.push_back(nullptr);
	return out;
}

// Forks and runs argv[0] (looked up in PATH) with its output in the two files
// and its input from input_fd (or /dev/null). Everything the child does is
// prepared before the fork: the test program's threads may hold the
// allocator's lock at that moment.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
            const std::string &out_path, const std::string &err_path, bool own_session,
            int input_fd = -1)
{
	std::vector<std::string> args = argv;
	std::vector<std::string> env = environment_with(extra_env);
	std::vector<char *> arg_ptrs = pointers(args);
	std::vector<char *> env_ptrs = pointers(env);
	const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if(out_fd < 0 || err_fd < 0 || null_fd < 0)
	{
		for(const int fd : {out_fd, err_fd, null_fd})
		{
			if(fd >= 0)
			{
				close(fd);
			}
		}
		return -1;
	}
	const pid_t pid = fork();
	if(pid == 0)
	{
		if(own_session)
		{
			setsid();
		}
		dup2(input_fd >= 0 ? input_fd : null_fd, 0);
		dup2(out_fd, 1);
		dup2(err_fd, 2);
		execvpe(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
		_exit(127);
	}
	close(out_fd);
	close(err_fd);
	close(null_fd);
	return pid;
}

bool file_has_line(const std::string &path, const std::string &needle)
{
	std::ifstream in(path);
	std::string line;
	while(std::getline(in, line))
	{
		if(line.find(needle) != std::string::npos)
		{
			return true;
		}
	}
	return false;
}

// Stops the sandbox after the program's last test.
class sandbox_environment : public ::testing::Environment
{
public:
	void TearDown() override
	{
		if(s_made)
		{
			runtime_sandbox::get().stop();
		}
	}
	static bool s_made;
};
bool sandbox_environment::s_made = false;

[[maybe_unused]] ::testing::Environment *const g_environment =
    ::testing::AddGlobalTestEnvironment(new sandbox_environment);
} // namespace

runtime_sandbox &runtime_sandbox::get()
{
	static runtime_sandbox sandbox;
	sandbox_environment::s_made = true;
	return sandbox;
}

std::string runtime_sandbox::machine_refusal()
{
	if(geteuid() != 0)
	{
		return "the container runtimes' tests run as root only";
	}
	if(!file_has_line("/proc/filesystems", "overlay"))
	{
		return "this kernel has no overlay file system (/proc/filesystems)";
	}
	if(!std::filesystem::exists("/sys/fs/cgroup/memory/cgroup.procs") &&
	   !std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers"))
	{
		return "no memory cgroup is mounted under /sys/fs/cgroup";
	}
	return "";
}

std::string runtime_sandbox::missing_program(const std::string &program, const std::string &package)
{
	const char *path = getenv("PATH");
	std::istringstream dirs(path == nullptr ? "/usr/sbin:/usr/bin:/sbin:/bin" : path);
	std::string dir;
	while(std::getline(dirs, dir, ':'))
	{
		if(access((dir + "/" + program).c_str(), X_OK) == 0)
		{
			return "";
		}
	}
	return program + " is not installed (Debian's " + package +
	       ", which scripts/install-deps.sh installs)";
}

std::string process_start_time(pid_t pid)
{
	const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
	// The command name may hold blanks and parentheses: the fields that
	// follow start after its last ')'. The start time is the 20th of them.
	const size_t name_end = stat.rfind(')');
	if(name_end == std::string::npos)
	{
		return "";
	}
	std::istringstream fields(stat.substr(name_end + 1));
	std::string field;
	for(int i = 0; i < 20 && fields >> field; i++)
	{
	}
	return fields ? field : "";
}

runtime_sandbox::runtime_sandbox() : m_dir(short_runtime_dir()), m_host_root(m_dir + "/host")
{
	std::filesystem::create_directories(m_dir + "/pids");
	std::filesystem::create_directories(m_host_root);
	link_into_host("proc", "/proc");
	link_into_host("sys", "/sys");

	int input[2];
	if(pipe2(input, O_CLOEXEC) != 0)
	{
		throw std::runtime_error("pipe2 failed");
	}
	m_keeper = spawn({"/bin/sh", TVX_STOP_RUNTIMES_SCRIPT, m_dir, "wait"}, {}, "/dev/null",
	                 "/dev/null", true, input[0]);
	close(input[0]);
	m_keeper_input = input[1];
	if(m_keeper <= 0)
	{
		close(m_keeper_input);
		m_keeper_input = -1;
		throw std::runtime_error("the runtimes' keeper did not start");
	}
}

void runtime_sandbox::link_into_host(const std::string &relative, const std::string &target) const
{
	const std::filesystem::path link = std::filesystem::path(m_host_root) / relative;
	std::filesystem::create_directories(link.parent_path());
	std::error_code ignored;
	std::filesystem::remove(link, ignored);
	std::filesystem::create_symlink(target, link);
}

pid_t runtime_sandbox::start(const std::string &name, const std::vector<std::string> &argv,
                             const std::vector<std::string> &extra_env)
{
	const std::string log = m_dir + "/" + name + ".log";
	const pid_t pid = spawn(argv, extra_env, log, log, true);
	if(pid > 0)
	{
		m_daemons.emplace_back(pid, name);
		// Not reaped before this program waits for it: the pid is still the daemon's.
		write_file(m_dir + "/pids/" + name,
		           std::to_string(pid) + " " + process_start_time(pid) + "\n");
	}
	return pid;
}

bool runtime_sandbox::alive(pid_t pid) const
{
	if(pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0)
	{
		return true;
	}
	// Reaped now: its number may come back for another process, which the
	// keeper must not stop.
	for(const auto &[daemon, name] : m_daemons)
	{
		if(daemon == pid)
		{
			std::error_code ignored;
			std::filesystem::remove(m_dir + "/pids/" + name, ignored);
		}
	}
	return false;
}

void runtime_sandbox::halt(pid_t pid, std::chrono::seconds grace)
{
	if(!alive(pid))
	{
		return;
	}
	kill(pid, SIGTERM);
	const auto deadline = std::chrono::steady_clock::now() + grace;
	while(alive(pid) && std::chrono::steady_clock::now() < deadline)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	if(alive(pid))
	{
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		alive(pid);
	}
}

command_result runtime_sandbox::run(const std::vector<std::string> &argv,
                                    std::chrono::seconds limit,
                                    const std::vector<std::string> &extra_env) const
{
	// One pair of output files per call: tests of one program run one at a time.
	const std::string out = m_dir + "/run.out";
	const std::string err = m_dir + "/run.err";
	std::error_code ignored;
	std::filesystem::remove(err, ignored);
	command_result result;
	const pid_t pid = spawn(argv, extra_env, out, err, false);
	if(pid <= 0)
	{
		result.err = "could not start " + argv[0];
		return result;
	}
	const auto deadline = std::chrono::steady_clock::now() + limit;
	int status = 0;
	pid_t done = 0;
	while((done = waitpid(pid, &status, WNOHANG)) == 0 &&
	      std::chrono::steady_clock::now() < deadline)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	if(done == 0)
	{
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
	}
	else if(done == pid && WIFEXITED(status))
	{
		result.status = WEXITSTATUS(status);
	}
	result.out = read_file(out);
	result.err = read_file(err);
	return result;
}

command_result runtime_sandbox::shell(const std::string &line, std::chrono::seconds limit) const
{
	return run({"/bin/sh", "-c", line}, limit);
}

std::string runtime_sandbox::log_tail(const std::string &name, size_t lines) const
{
	std::ifstream in(m_dir + "/" + name + ".log");
	std::vector<std::string> kept;
	std::string line;
	while(std::getline(in, line))
	{
		kept.push_back(line.substr(0, 300));
		if(kept.size() > lines)
		{
			kept.erase(kept.begin());
		}
	}
	std::string text;
	for(const std::string &l : kept)
	{
		text += l + "\n";
	}
	return text;
}

void runtime_sandbox::stop()
{
	if(m_keeper_input < 0)
	{
		return;
	}
	close(m_keeper_input);
	m_keeper_input = -1;
	// Bounded by the script's own limits; a hang here is the ctest time-out's.
	waitpid(m_keeper, nullptr, 0);
	m_keeper = -1;
	for(const auto &daemon : m_daemons)
	{
		waitpid(daemon.first, nullptr, WNOHANG);
	}
	m_daemons.clear();
}

} // namespace tvx_test::runtimes
