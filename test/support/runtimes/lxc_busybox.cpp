#include "lxc_busybox.h"

#include "runtime_sandbox.h"
#include "test_files.h"

#include <filesystem>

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
	m_name = "tvx" + std::filesystem::path(sandbox.dir()).extension().string().substr(1);
	const std::string path = sandbox.dir() + "/lxc";
	std::filesystem::create_directories(path);
	write_file(path + "/default.conf", "lxc.net.0.type = empty\n");
	const command_result created = sandbox.run(
	    {"lxc-create", "-P", path, "-f", path + "/default.conf", "-t", "busybox", "-n", m_name},
	    std::chrono::seconds(120));
	if(created.status != 0)
	{
		m_error = "lxc-create -t busybox failed here: " + created.err.substr(0, 500);
		return;
	}
	const command_result started =
	    sandbox.run({"lxc-start", "-P", path, "-n", m_name, "-o", sandbox.dir() + "/lxc.log"});
	if(started.status != 0)
	{
		m_error = "lxc-start failed here: " + sandbox.log_tail("lxc");
		return;
	}
	const command_result info = sandbox.run({"lxc-info", "-P", path, "-n", m_name, "-p", "-H"});
	m_init = static_cast<pid_t>(std::atol(info.out.c_str()));
	if(info.status != 0 || m_init <= 0)
	{
		m_error = "lxc-info names no init: " + info.out + info.err;
	}
}

} // namespace tvx_test::runtimes
