// Debian's podman, its API service started by this program on a Unix socket,
// with its own root, run root, temporary and network folders and settings in
// the sandbox: the cgroupfs manager (no systemd here, as on CI machines), the
// host's network, no resource limits of its own (it would raise them past
// what a process without CAP_SYS_RESOURCE may), and the busybox image loaded.
// Its containers' monitors outlive the service: the keeper removes them.
#pragma once

#include "runtime_sandbox.h"

#include <string>
#include <vector>

namespace tvx_test::runtimes
{

class podman_service
{
public:
	// Started at the first call, once per program.
	static podman_service &shared();

	bool ready() const { return m_error.empty(); }
	const std::string &error() const { return m_error; }

	// The podman client with this service's storage and settings.
	command_result cli(const std::vector<std::string> &args,
	                   std::chrono::seconds limit = std::chrono::seconds(60)) const;
	pid_t container_pid(const std::string &name) const;
	std::string container_id(const std::string &name) const;
	// The id of the image the container was created from.
	std::string container_image(const std::string &name) const;

private:
	podman_service();
	std::string m_error;
	std::string m_socket;
	std::string m_cli;
};

} // namespace tvx_test::runtimes
