// A container of Debian's LXC made with its busybox template in the sandbox
// (its own lxc path, no network) and started; stopped with lxc-stop by the
// keeper. Its cgroups are named after it on the whole machine, so its name is
// the sandbox's own.
#pragma once

#include <sys/types.h>

#include <string>

namespace tvx_test::runtimes
{

class lxc_busybox
{
public:
	// Made and started at the first call, once per program.
	static lxc_busybox &shared();

	bool ready() const { return m_error.empty(); }
	const std::string &error() const { return m_error; }
	const std::string &name() const { return m_name; }
	// The container's init, as lxc-info reports it.
	pid_t init_pid() const { return m_init; }

private:
	lxc_busybox();
	std::string m_error;
	std::string m_name;
	pid_t m_init = 0;
};

} // namespace tvx_test::runtimes
