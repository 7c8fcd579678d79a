// A container of Debian's LXC made with its busybox template in the sandbox
// (its own lxc path, no network) and started, and a second one nested in it:
// its cgroups inside the first one's, where LXC run in a container puts its
// own containers, sharing the first one's root file system. Both are
// stopped with lxc-stop by the keeper, the nested one first. Their cgroups are named after them on
// the whole machine, so their names are the sandbox's own.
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
	// The container nested in it; made at the first call (its error in
	// error() then).
	const std::string &nested_name();
	pid_t nested_init_pid() const { return m_nested_init; }

private:
	lxc_busybox();
	// Starts a container made before; the reason it could not, or empty.
	std::string start(const std::string &name, pid_t &init);

	std::string m_error;
	std::string m_path;
	std::string m_name;
	pid_t m_init = 0;
	std::string m_nested_name;
	pid_t m_nested_init = 0;
};

} // namespace tvx_test::runtimes
