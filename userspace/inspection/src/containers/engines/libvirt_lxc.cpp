#include "containers/engines/libvirt_lxc.h"

#include "containers/engines/cgroup_pattern_claim.h"
#include "containers/trovi_container_info.h"

#include <cstring>

namespace libtrovi
{
namespace container_engine
{
namespace
{
const char s_cgroupfs_suffix[] = ".libvirt-lxc";
// systemd's "\x2d" (a dash) cut before its last digit.
const char s_machine_marker[] = "-lxc\\x2";
const char s_scope_suffix[] = ".scope";
const char s_legacy_marker[] = "/libvirt/lxc/";

// The first occurrence of suffix, when it is the end of the path.
bool ends_with_first(const std::string &cgroup, const char *suffix, size_t &pos)
{
	const size_t length = strlen(suffix);
	pos = cgroup.find(suffix);
	return pos != std::string::npos && cgroup.size() >= length && pos == cgroup.size() - length;
}

bool match_path(const std::string &cgroup, std::string &id)
{
	// Every layout's marker holds it.
	if(cgroup.find("lxc") == std::string::npos)
	{
		return false;
	}
	size_t end;
	// <parent>/<name>.libvirt-lxc
	if(ends_with_first(cgroup, s_cgroupfs_suffix, end))
	{
		const size_t slash = cgroup.rfind('/', end);
		if(slash != std::string::npos && end > slash + 1)
		{
			id.assign(cgroup, slash + 1, end - slash - 1);
			return true;
		}
	}
	// machine-lxc\x2d<name>.scope; the id stays in systemd's escaped form.
	const size_t marker = cgroup.find(s_machine_marker);
	if(marker != std::string::npos && ends_with_first(cgroup, s_scope_suffix, end))
	{
		const size_t start = marker + strlen(s_machine_marker) + 1;
		if(start < end)
		{
			id.assign(cgroup, start, end - start);
			return true;
		}
	}
	// /libvirt/lxc/<name>, all of the rest of the path.
	const size_t legacy = cgroup.find(s_legacy_marker);
	if(legacy != std::string::npos && legacy + strlen(s_legacy_marker) < cgroup.size())
	{
		id.assign(cgroup, legacy + strlen(s_legacy_marker));
		return true;
	}
	return false;
}
} // namespace

bool libvirt_lxc::match(const trovi_threadinfo *tinfo, std::string &id)
{
	return match_cgroups(tinfo, match_path, id);
}

bool libvirt_lxc::ruled_out_by_cgroups(const trovi_threadinfo *tinfo) const
{
	return no_cgroup_matches(tinfo, match_path);
}

bool libvirt_lxc::resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info)
{
	std::string id;
	if(!match(tinfo, id))
	{
		return false;
	}
	trovi_container_info info;
	info.m_type = CT_LIBVIRT_LXC;
	info.m_id = std::move(id);
	claim_container(cache(), tinfo, info);
	return true;
}
} // namespace container_engine
} // namespace libtrovi
