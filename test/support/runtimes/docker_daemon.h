// Debian's dockerd started by this program on its own socket, data root and
// exec root in the sandbox, without touching the host's network (no bridge,
// no iptables, no forwarding), with the busybox image loaded. It logs at
// debug level, so its log names every API call it served.
#pragma once

#include "runtime_sandbox.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tvx_test::runtimes
{

// The runtime a privileged container is run with (--runtime): runc without
// the one capability this machine may not have to give.
inline const std::string c_privileged_runtime = "tvx-runc";

class docker_daemon
{
public:
	// Started at the first call, once per program; its socket is linked
	// where the engines look for it.
	static docker_daemon &shared();
	// A daemon of a test's own on its own socket, data, exec root and pid
	// file under <sandbox>/<name>, with the busybox image loaded.
	explicit docker_daemon(const std::string &name);
	// Stops the daemon by the pid it was started with.
	~docker_daemon();
	docker_daemon(const docker_daemon &) = delete;
	docker_daemon &operator=(const docker_daemon &) = delete;

	bool ready() const { return m_error.empty(); }
	// Why it cannot run here; a test skips with it.
	const std::string &error() const { return m_error; }
	const std::string &log_path() const { return m_log; }
	const std::string &socket_path() const { return m_socket; }

	// Stops the daemon (by its pid) and starts it again on the same roots;
	// false, with the error, when it does not answer again.
	bool restart();

	// The docker client against this daemon.
	command_result cli(const std::vector<std::string> &args,
	                   std::chrono::seconds limit = std::chrono::seconds(60)) const;
	// Creates a container from a create document of the API (a file), as a
	// client other than the docker command does: its labels may be larger
	// than a command line can carry.
	command_result create_over_api(const std::string &name, const std::string &document) const;
	// The main process of a running container; 0 when there is none.
	pid_t container_pid(const std::string &name) const;
	// The container's full id.
	std::string container_id(const std::string &name) const;

private:
	// Starts the daemon and waits until it answers.
	bool start();

	std::string m_name;
	std::vector<std::string> m_argv;
	pid_t m_pid = -1;
	std::string m_error;
	std::string m_socket;
	std::string m_log;
	std::string m_cli;
};

} // namespace tvx_test::runtimes
