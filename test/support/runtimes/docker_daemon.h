// Debian's dockerd started by this program on its own socket, data root and
// exec root in the sandbox, without touching the host's network (no bridge,
// no iptables, no forwarding), with the busybox image loaded. It logs at
// debug level, so its log names every API call it served.
#pragma once

#include "runtime_sandbox.h"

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
	// Started at the first call, once per program.
	static docker_daemon &shared();

	bool ready() const { return m_error.empty(); }
	// Why it cannot run here; a test skips with it.
	const std::string &error() const { return m_error; }
	const std::string &log_path() const { return m_log; }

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
	docker_daemon();
	std::string m_error;
	std::string m_socket;
	std::string m_log;
	std::string m_cli;
};

} // namespace tvx_test::runtimes
