/*
 * Makes an LXC container from the busybox template and starts it, then on request starts a second
 * one whose cgroups lie inside the first one's. Both go through start(), which returns the reason
 * for a failure or an empty string, and both share m_error. The nested container reuses the outer
 * one's configuration file, so the outer one has to be made first.
 */
#include "lxc_busybox.h"

#include "runtime_sandbox.h"
#include "test_files.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace tvx_test::runtimes
{

lxc_busybox &lxc_busybox::shared()
{
	static lxc_busybox container;
	return container;
}

lxc_busybox::lxc_busybox()
{
	m_error = runtime_sandbox::machine_refusal();
	for(const char *program : {"lxc-create", "busybox"})
	{
		if(m_error.empty())
		{
			m_error = runtime_sandbox::missing_program(
			    program, std::string(program) == "busybox" ? "busybox-static" : "lxc");
		}
	}
	if(!m_error.empty())
	{
		return;
	}
	runtime_sandbox &sandbox = runtime_sandbox::get();
	// A directory ending in ".Ab12" gives "tvxAb12"; as substr(1) throws on an empty extension,
	// the sandbox directory must have a suffix.
	m_name = "tvx" + std::filesystem::path(sandbox.dir()).extension().string().substr(1);
	m_path = sandbox.dir() + "/lxc";
	std::filesystem::create_directories(m_path);
	write_file(m_path + "/default.conf", "lxc.net.0.type = empty\n");
	const command_result created =
	    sandbox.run({"lxc-create", "-P", m_path, "-f", m_path + "/default.conf", "-t",
	                 "busybox", "-n", m_name},
	                std::chrono::seconds(120));
	if(created.status != 0)
	{
		m_error = "lxc-create -t busybox failed here: " + created.err.substr(0, 500);
		return;
	}
	m_error = start(m_name, m_init);
}

const std::string &lxc_busybox::nested_name()
{
	// Covers two cases: a failed outer container gives an empty name, and a nested one already
	// attempted gives its name without being started again.
	if(!m_error.empty() || !m_nested_name.empty())
	{
		return m_nested_name;
	}
	// The outer container's configuration and root file system, which the
	// template takes seconds to make, under a name of its own.
	m_nested_name = m_name + "-in";
	std::string config;
	std::istringstream outer(read_file(m_path + "/" + m_name + "/config"));
	for(std::string line; std::getline(outer, line);)
	{
		// Only the host name line, matched by its 12-character key, is replaced. The others are
		// copied, including the root file system's path, which is how the two come to share it.
		config +=
		    (line.compare(0, 12, "lxc.uts.name") == 0 ? "lxc.uts.name = " + m_nested_name
		                                              : line) +
		    "\n";
	}
	// For an outer "tvxAb12" the container's cgroup becomes
	// "lxc.payload.tvxAb12/lxc.payload.tvxAb12-in", with the monitor's beside it under the same
	// parent.
	config += "lxc.cgroup.dir.container = lxc.payload." + m_name + "/lxc.payload." +
	          m_nested_name + "\nlxc.cgroup.dir.monitor = lxc.payload." + m_name +
	          "/lxc.monitor." + m_nested_name + "\n";
	std::filesystem::create_directories(m_path + "/" + m_nested_name);
	write_file(m_path + "/" + m_nested_name + "/config", config);
	// A failure here also turns ready() false for the outer container, so error() is worth
	// checking after the first call.
	m_error = start(m_nested_name, m_nested_init);
	return m_nested_name;
}

std::string lxc_busybox::start(const std::string &name, pid_t &init)
{
	runtime_sandbox &sandbox = runtime_sandbox::get();
	const command_result started =
	    sandbox.run({"lxc-start", "-P", m_path, "-n", name, "-o", sandbox.dir() + "/lxc.log"});
	if(started.status != 0)
	{
		return "lxc-start failed here: " + sandbox.log_tail("lxc");
	}
	const command_result info = sandbox.run({"lxc-info", "-P", m_path, "-n", name, "-p", "-H"});
	// lxc-info prints the bare pid with -p -H. Text that is no number becomes 0, which the check
	// below rejects.
	init = static_cast<pid_t>(std::atol(info.out.c_str()));
	if(info.status != 0 || init <= 0)
	{
		return "lxc-info names no init: " + info.out + info.err;
	}
	return "";
}

} // namespace tvx_test::runtimes
