#include "containers/engines/podman.h"

#include "containers/engines/docker_lookup_request.h"
#include "containers/runc.h"
#include "morv_host_root.h"
#include "platform/trovi_platform.h"
#include "threads/trovi_threadinfo.h"
#include "utils/procfs_utils.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace libtrovi
{
namespace container_engine
{
namespace
{
// The systemd scope unit, and the cgroupfs manager's
// "/libpod_parent/libpod-<id>" of hosts without systemd.
constexpr runc::cgroup_layout c_libpod_layouts[] = {
    {"/libpod-", ".scope"},
    {"/libpod-", ""},
    {nullptr, nullptr},
};

constexpr int64_t c_no_owner = -1;

// A file of the thread's directory below the host root's /proc; empty when
// it cannot be read.
std::string read_thread_file(const trovi_threadinfo *tinfo, const char *name)
{
	const std::string path = std::string(morv_get_host_root()) + "/proc/" +
	                         std::to_string(tinfo->m_tid) + "/" + name;
	std::string text(16384, '\0');
	const ssize_t n = get_platform()->read_file(path.c_str(), &text[0], text.size());
	text.resize(n > 0 ? static_cast<size_t>(n) : 0);
	return text;
}

std::string systemd_cgroup(const trovi_threadinfo *tinfo)
{
	for(const auto &cgroup : tinfo->m_cgroups)
	{
		if(cgroup.first == "name=systemd")
		{
			return cgroup.second;
		}
	}
	std::istringstream file(read_thread_file(tinfo, "cgroup"));
	return procfs_utils::get_systemd_cgroup(file);
}

// A rootless container of a systemd user service: podman-<pid>.scope/<id>
// in the systemd hierarchy, owned by whoever the namespace's root is.
int64_t rootless_owner(const trovi_threadinfo *tinfo, std::string &container_id)
{
	const std::string cgroup = systemd_cgroup(tinfo);
	const size_t start = cgroup.find("podman-");
	if(start == std::string::npos)
	{
		return c_no_owner;
	}
	int pid = 0;
	char next = 0;
	if(sscanf(cgroup.c_str() + start, "podman-%d.scope/%c", &pid, &next) != 2 ||
	   !runc::match_one_container_id(cgroup, ".scope/", "", container_id))
	{
		return c_no_owner;
	}
	std::istringstream uid_map(read_thread_file(tinfo, "uid_map"));
	const int64_t owner = procfs_utils::get_userns_root_uid(uid_map);
	return owner > 0 ? owner : c_no_owner;
}
} // namespace

const std::string podman::m_api_sock = "/run/podman/podman.sock";
const std::string podman::m_user_api_sock_pattern = "/run/user/*/podman/podman.sock";

bool podman::can_api_sock_exist()
{
	// The lookups connect below the host root, so that is where to look.
	const std::string root = morv_get_host_root();
	const trovi_platform *platform = get_platform();
	return platform->access((root + m_api_sock).c_str(), R_OK | W_OK) == 0 ||
	       platform->glob_count((root + m_user_api_sock_pattern).c_str()) > 0;
}

bool podman::resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info)
{
	if(m_api_sock_can_exist == 0)
	{
		m_api_sock_can_exist = can_api_sock_exist() ? 1 : -1;
	}
	if(m_api_sock_can_exist < 0)
	{
		return false;
	}

	std::string container_id;
	std::string cgroup;
	int64_t owner;
	if(runc::matches_runc_cgroups(tinfo, c_libpod_layouts, container_id, cgroup))
	{
		int user = 0;
		owner = sscanf(cgroup.c_str(), "/user.slice/user-%d.slice/", &user) == 1 ? user : 0;
	}
	else
	{
		owner = rootless_owner(tinfo, container_id);
	}
	if(owner == c_no_owner)
	{
		return false;
	}
	const std::string socket =
	    owner == 0 ? m_api_sock : "/run/user/" + std::to_string(owner) + "/podman/podman.sock";
	return resolve_impl(tinfo,
	                    docker_lookup_request(container_id, socket, CT_PODMAN,
	                                          static_cast<uint64_t>(owner), false),
	                    query_os_for_missing_info);
}
} // namespace container_engine
} // namespace libtrovi
