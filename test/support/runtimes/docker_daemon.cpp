/*
 * Runs a dockerd as a child process and talks to it through the docker client or, for create
 * documents, through curl on its socket. The constructor checks the machine, writes the client
 * script, fixes the daemon's arguments, calls start() and loads the image; the first failure ends
 * it with the reason in m_error. restart() reuses the stored arguments, so the daemon comes back
 * on the same data. m_pid ties start(), restart() and the destructor together.
 */
#include "docker_daemon.h"

#include "busybox_image.h"
#include "test_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace tvx_test::runtimes
{

docker_daemon &docker_daemon::shared()
{
	static docker_daemon daemon("docker");
	// Only the shared daemon is linked into the host's path, and only once it works; a test's own
	// daemon stays reachable by its own socket alone.
	if(daemon.ready())
	{
		// The static's initialiser makes the link once, however often shared() is called.
		static const bool linked = [&]
		{
			runtime_sandbox::get().link_into_host("var/run/docker.sock",
			                                      daemon.m_socket);
			return true;
		}();
		(void)linked;
	}
	return daemon;
}

docker_daemon::docker_daemon(const std::string &name) : m_name(name)
{
	m_error = runtime_sandbox::machine_refusal();
	for(const char *program : {"dockerd", "containerd", "runc"})
	{
		if(m_error.empty())
		{
			m_error = runtime_sandbox::missing_program(
			    program, std::string(program) == "dockerd" ? "docker.io" : program);
		}
	}
	if(!m_error.empty() || !(m_error = shared_busybox_image().error).empty())
	{
		return;
	}
	runtime_sandbox &sandbox = runtime_sandbox::get();
	const std::string dir = sandbox.dir() + "/" + name;
	std::filesystem::create_directories(dir);
	m_socket = dir + "/docker.sock";
	// Has to match the name start() gives the sandbox: "docker" logs to "dockerd.log".
	m_log = sandbox.dir() + "/" + name + "d.log";
	// Debian's client, which speaks this daemon's API version.
	const std::string client =
	    access("/usr/bin/docker", X_OK) == 0 ? "/usr/bin/docker" : "docker";
	m_cli = dir + "/cli";
	// The client keeps its own settings here too, not in the user's home.
	write_file(m_cli, "#!/bin/sh\nDOCKER_CONFIG=" + dir + "/client exec " + client +
	                      " -H unix://" + m_socket + " \"$@\"\n");
	chmod(m_cli.c_str(), 0755);

	// An empty configuration passed explicitly keeps dockerd from reading the machine's own
	// /etc/docker/daemon.json.
	write_file(dir + "/daemon.json", "{}\n");
	// Kept as a member for restart(). The containerd namespaces carry the daemon's name, so
	// daemons that share one containerd do not see each other's containers.
	m_argv = {"dockerd",
	          "--debug",
	          "--iptables=false",
	          "--ip6tables=false",
	          "--ip-masq=false",
	          "--ip-forward=false",
	          "--bridge=none",
	          "--userland-proxy=false",
	          "--data-root=" + dir + "/data",
	          "--exec-root=" + dir + "/exec",
	          "--pidfile=" + dir + "/dockerd.pid",
	          "--host=unix://" + m_socket,
	          "--containerd-namespace=tvx-" + name,
	          "--containerd-plugins-namespace=tvx-" + name + "-plugins",
	          "--config-file=" + dir + "/daemon.json",
	          "--add-runtime=" + c_privileged_runtime + "=" + TVX_RUNC_WITHOUT_SYS_RESOURCE};
	if(!start())
	{
		return;
	}
	const command_result loaded = cli({"load", "-i", shared_busybox_image().archive});
	if(loaded.status != 0)
	{
		m_error = "docker load of the busybox image failed: " + loaded.err;
	}
}

docker_daemon::~docker_daemon()
{
	// Still -1 when the constructor gave up before starting anything.
	if(m_pid > 0)
	{
		runtime_sandbox::get().halt(m_pid);
	}
}

bool docker_daemon::start()
{
	runtime_sandbox &sandbox = runtime_sandbox::get();
	m_pid = sandbox.start(m_name + "d", m_argv);
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	bool answered = false;
	while(!answered && sandbox.alive(m_pid) && std::chrono::steady_clock::now() < end)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		// "docker version" fails while the server cannot be reached, so status 0 means the daemon
		// answers and not merely that the client runs.
		answered = cli({"version"}, std::chrono::seconds(10)).status == 0;
	}
	if(!answered)
	{
		m_error = "dockerd did not start here: " + sandbox.log_tail(m_name + "d");
	}
	return answered;
}

bool docker_daemon::restart()
{
	runtime_sandbox::get().halt(m_pid);
	// The halted pid must not stay behind for the destructor, as the system may give it to another
	// process.
	m_pid = -1;
	return start();
}

command_result docker_daemon::cli(const std::vector<std::string> &args,
                                  std::chrono::seconds limit) const
{
	std::vector<std::string> argv = {m_cli};
	argv.insert(argv.end(), args.begin(), args.end());
	return runtime_sandbox::get().run(argv, limit);
}

command_result docker_daemon::create_over_api(const std::string &name,
                                              const std::string &document) const
{
	// With --fail an HTTP error becomes a non-zero status. The "@" makes curl read the body from
	// the file, and localhost only fills the URL, since the socket decides where it goes. The name
	// is put in unescaped, so it must be plain URL characters.
	return runtime_sandbox::get().run({"curl", "-sS", "--fail", "--unix-socket", m_socket, "-X",
	                                   "POST", "-H", "Content-Type: application/json",
	                                   "--data-binary", "@" + document,
	                                   "http://localhost/containers/create?name=" + name});
}

pid_t docker_daemon::container_pid(const std::string &name) const
{
	const command_result r = cli({"inspect", "-f", "{{.State.Pid}}", name});
	// Docker prints 0 for a container that is not running, so that case and a failed inspect give
	// the same result.
	return r.status == 0 ? static_cast<pid_t>(std::atol(r.out.c_str())) : 0;
}

std::string docker_daemon::container_id(const std::string &name) const
{
	const command_result r = cli({"inspect", "-f", "{{.Id}}", name});
	// Cuts the newline the client prints after the id.
	return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
}

} // namespace tvx_test::runtimes
