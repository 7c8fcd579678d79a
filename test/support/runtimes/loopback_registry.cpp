/*
 * Runs a docker-registry on a loopback port and asks it for manifest digests. The constructor
 * tries up to five ports and returns as soon as its own process is seen listening, which leaves
 * m_error empty; otherwise the log's tail becomes the error. digest_of() depends on the address
 * chosen there, so ready() has to hold first.
 */
#include "loopback_registry.h"

#include "runtime_sandbox.h"
#include "test_files.h"
#include "test_peers.h"

#include <signal.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

namespace tvx_test::runtimes
{

loopback_registry &loopback_registry::shared()
{
	static loopback_registry registry;
	return registry;
}

loopback_registry::loopback_registry()
{
	runtime_sandbox &sandbox = runtime_sandbox::get();
	m_error = runtime_sandbox::missing_program("docker-registry", "docker-registry");
	if(!m_error.empty())
	{
		return;
	}
	const std::string dir = sandbox.dir() + "/registry";
	std::filesystem::create_directories(dir + "/storage");
	// A port found free can be taken by another process before the registry binds it, so each
	// attempt picks a new one and rewrites the configuration.
	for(int attempt = 0; attempt < 5; attempt++)
	{
		const uint16_t port = free_port();
		m_address = "127.0.0.1:" + std::to_string(port);
		write_file(dir + "/config.yml", "version: 0.1\nlog:\n  level: warn\nstorage:\n"
		                                "  filesystem:\n    rootdirectory: " +
		                                    dir + "/storage\nhttp:\n  addr: " + m_address +
		                                    "\n");
		const pid_t pid =
		    sandbox.start("registry", {"docker-registry", "serve", dir + "/config.yml"});
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while(sandbox.alive(pid) && std::chrono::steady_clock::now() < end)
		{
			const unsigned long inode = loopback_listener_inode(port);
			// A listener on the port is not enough: it must be a socket held by the process just
			// started, or another program on that port would pass for the registry.
			if(inode != 0 && process_holds_socket(pid, inode))
			{
				return;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		// Not listening in time: stopped before the next port is tried.
		const auto stop_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		// SIGTERM comes first, with up to ten seconds to act on it; every later round sends
		// SIGKILL until the process is gone.
		for(int sig = SIGTERM; sandbox.alive(pid); sig = SIGKILL)
		{
			kill(pid, sig);
			while(sandbox.alive(pid) && std::chrono::steady_clock::now() < stop_by)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			}
		}
	}
	m_error = "docker-registry did not listen: " + sandbox.log_tail("registry");
}

std::string loopback_registry::digest_of(const std::string &repository,
                                         const std::string &tag) const
{
	// The Accept headers matter because the digest depends on the manifest format served. -f turns
	// a missing tag into a failed status, and --noproxy keeps a configured proxy out of a loopback
	// request.
	const command_result head = runtime_sandbox::get().run(
	    {"curl", "-sfI", "--noproxy", "*", "-H",
	     "Accept: application/vnd.docker.distribution.manifest.v2+json", "-H",
	     "Accept: application/vnd.oci.image.manifest.v1+json",
	     "http://" + m_address + "/v2/" + repository + "/manifests/" + tag},
	    std::chrono::seconds(10));
	const std::string key = "docker-content-digest: ";
	// Header names may come in any case, so the search runs on a lowered copy. Lowering keeps
	// every offset, so the digest can be cut from the original.
	std::string lower = head.out;
	for(char &c : lower)
	{
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	}
	const size_t at = lower.find(key);
	if(head.status != 0 || at == std::string::npos)
	{
		return "";
	}
	const size_t start = at + key.size();
	// For "Docker-Content-Digest: sha256:ab\r\n" at the start of the output, at is 0, start is 23
	// and the nine characters up to the "\r" are returned.
	return head.out.substr(start, head.out.find_first_of("\r\n", start) - start);
}

} // namespace tvx_test::runtimes
