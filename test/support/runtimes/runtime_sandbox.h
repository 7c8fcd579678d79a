// The one temporary directory the real container runtimes of a test program
// live in, and the keeper that takes them down again. The keeper is a shell
// (stop_runtimes.sh) waiting for this program's end: its standard input is a
// pipe only this program holds, so it also runs when the program crashes or
// is killed. It then stops every daemon by the pid recorded here when it was
// started, the containers they run, unmounts what they mounted under the
// directory and removes it. A pid is recorded with the process's start time,
// so that a number the system gave to another program since is left alone.
//
// The engines read host paths under host_root(): links to /proc and /sys, and
// each runtime's socket linked to the place its engine looks for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tvx_test::runtimes
{

// The start time of a process (field 22 of /proc/<pid>/stat, in clock
// ticks since boot); empty when there is no such process.
std::string process_start_time(pid_t pid);

struct command_result
{
	int status = -1; // the exit code; -1 when it did not exit in time
	std::string out;
	std::string err;
};

class runtime_sandbox
{
public:
	// The program's sandbox, made at the first call; the test environment
	// this file registers stops it after the last test.
	static runtime_sandbox &get();

	// Why this machine cannot run a real runtime at all; empty when it can.
	static std::string machine_refusal();
	// Why `program` cannot run here: not installed (the installer names it).
	static std::string missing_program(const std::string &program, const std::string &package);

	const std::string &dir() const { return m_dir; }
	const std::string &host_root() const { return m_host_root; }

	// Makes <host root>/<relative> a link to target.
	void link_into_host(const std::string &relative, const std::string &target) const;

	// Starts a daemon in a session of its own, its output in <dir>/<name>.log,
	// and records its pid and start time for the keeper; -1 when it could not
	// be started.
	pid_t start(const std::string &name, const std::vector<std::string> &argv,
	            const std::vector<std::string> &extra_env = {});
	// Whether a daemon of start() still runs.
	bool alive(pid_t pid) const;
	// Stops a daemon of start() before the keeper does (SIGTERM, SIGKILL after
	// the grace), so a test can start it again under the same name.
	void halt(pid_t pid, std::chrono::seconds grace = std::chrono::seconds(10));

	// Runs a program to its end, within the limit (then it is killed).
	command_result run(const std::vector<std::string> &argv,
	                   std::chrono::seconds limit = std::chrono::seconds(60),
	                   const std::vector<std::string> &extra_env = {}) const;
	// Runs a shell command line, for pipelines of the runtimes' clients.
	command_result shell(const std::string &line,
	                     std::chrono::seconds limit = std::chrono::seconds(60)) const;

	// The last lines of a daemon's log, for a skip or failure message.
	std::string log_tail(const std::string &name, size_t lines = 5) const;

	// Lets the keeper do its work and waits for it.
	void stop();

	runtime_sandbox(const runtime_sandbox &) = delete;
	runtime_sandbox &operator=(const runtime_sandbox &) = delete;

private:
	runtime_sandbox();

	std::string m_dir;
	std::string m_host_root;
	int m_keeper_input = -1;
	pid_t m_keeper = -1;
	std::vector<std::pair<pid_t, std::string>> m_daemons;
};

} // namespace tvx_test::runtimes
