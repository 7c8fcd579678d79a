/*
 * Runs podman's API service on a socket in the sandbox and offers the podman command on the same
 * storage. The constructor writes the configuration and a wrapper script, starts the service
 * through that script, waits for its socket, loads the image and links the socket into the host's
 * path last. The first failure ends it with the reason in m_error, so ready() has to hold before
 * the other methods are used.
 */
#include "podman_service.h"

#include "busybox_image.h"
#include "test_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

namespace tvx_test::runtimes
{

podman_service &podman_service::shared()
{
	static podman_service service;
	return service;
}

podman_service::podman_service()
{
	m_error = runtime_sandbox::machine_refusal();
	for(const char *program : {"podman", "conmon", "runc"})
	{
		if(m_error.empty())
		{
			m_error = runtime_sandbox::missing_program(program, program);
		}
	}
	if(!m_error.empty() || !(m_error = shared_busybox_image().error).empty())
	{
		return;
	}
	runtime_sandbox &sandbox = runtime_sandbox::get();
	const std::string dir = sandbox.dir() + "/podman";
	for(const char *sub : {"root", "run", "tmp", "networks", "home"})
	{
		std::filesystem::create_directories(dir + "/" + sub);
	}
	m_socket = dir + "/podman.sock";
	// With cgroupfs podman creates the cgroups itself instead of asking systemd, and containers
	// use the host's network unless told otherwise.
	write_file(dir + "/containers.conf",
	           "[containers]\ndefault_ulimits = []\nnetns = \"host\"\n"
	           "[engine]\ncgroup_manager = \"cgroupfs\"\nevents_logger = \"file\"\n"
	           "runtime = \"runc\"\n");
	// Short image names are not searched for in any registry, so a name that is not found locally
	// is not looked up elsewhere.
	write_file(dir + "/registries.conf",
	           "unqualified-search-registries = []\nshort-name-mode = \"disabled\"\n");
	m_cli = dir + "/cli";
	// Every path and setting lives in this script because the service and each command must agree
	// on them: with another root a command would not see the service's containers. exec lets
	// podman take over the shell's pid, so the pid returned by start() below is the service's own.
	write_file(m_cli, "#!/bin/sh\nexport CONTAINERS_CONF=" + dir +
	                      "/containers.conf CONTAINERS_REGISTRIES_CONF=" + dir +
	                      "/registries.conf TMPDIR=" + dir + "/tmp HOME=" + dir +
	                      "/home\nexec podman --root " + dir + "/root --runroot " + dir +
	                      "/run --tmpdir " + dir + "/tmp --network-config-dir " + dir +
	                      "/networks --storage-driver overlay \"$@\"\n");
	chmod(m_cli.c_str(), 0755);

	// A time of 0 turns off the idle timeout, after which the service would otherwise exit between
	// tests.
	const pid_t pid =
	    sandbox.start("podman", {m_cli, "system", "service", "--time=0", "unix://" + m_socket});
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	// Waits for the socket file rather than probing with cli(): podman commands work on the
	// storage directly and would succeed without any service.
	while(!std::filesystem::exists(m_socket) && sandbox.alive(pid) &&
	      std::chrono::steady_clock::now() < end)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	// Looks at the socket again because the loop also ends when the process dies or sixty seconds
	// pass.
	if(!std::filesystem::exists(m_socket))
	{
		m_error = "podman system service did not start here: " + sandbox.log_tail("podman");
		return;
	}
	const command_result loaded = cli({"load", "-i", shared_busybox_image().archive});
	if(loaded.status != 0)
	{
		m_error = "podman load of the busybox image failed: " + loaded.err;
		return;
	}
	sandbox.link_into_host("run/podman/podman.sock", m_socket);
}

command_result podman_service::cli(const std::vector<std::string> &args,
                                   std::chrono::seconds limit) const
{
	std::vector<std::string> argv = {m_cli};
	argv.insert(argv.end(), args.begin(), args.end());
	return runtime_sandbox::get().run(argv, limit);
}

pid_t podman_service::container_pid(const std::string &name) const
{
	const command_result r = cli({"inspect", "-f", "{{.State.Pid}}", name});
	// A container that is not running is reported with pid 0, the same value as a failed inspect
	// gives.
	return r.status == 0 ? static_cast<pid_t>(std::atol(r.out.c_str())) : 0;
}

std::string podman_service::container_id(const std::string &name) const
{
	const command_result r = cli({"inspect", "-f", "{{.Id}}", name});
	return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
}

std::string podman_service::container_image(const std::string &name) const
{
	// Podman's Image field holds the image's id, not the name the container was created from.
	const command_result r = cli({"inspect", "-f", "{{.Image}}", name});
	return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
}

} // namespace tvx_test::runtimes
