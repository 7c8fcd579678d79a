#include "containers/engines/lxc.h"

#include "containers/engines/cgroup_pattern_claim.h"
#include "containers/trovi_container_info.h"

namespace libtrovi
{
namespace container_engine
{
namespace
{
// The container name of one cgroup path.
bool match_path(const std::string &cgroup, std::string &name)
{
	// Every marker starts so.
	const size_t first = cgroup.find("/lxc");
	if(first == std::string::npos)
	{
		return false;
	}
	// "/lxc/" wins over the newer "/lxc.payload/" within one path;
	// LXC 4 and later name the payload "/lxc.payload.<name>". Their
	// monitor, "/lxc.monitor.<name>", runs on the host: not claimed.
	// A container nested in another is named by its own, last, marker.
	const char *marker = cgroup.find("/lxc/", first) != std::string::npos ? "/lxc/"
	                     : cgroup.find("/lxc.payload/", first) != std::string::npos
	                         ? "/lxc.payload/"
	                         : "/lxc.payload.";
	return segment_after(cgroup, marker, name);
}
} // namespace

bool lxc::ruled_out_by_cgroups(const trovi_threadinfo *tinfo) const
{
	return no_cgroup_matches(tinfo, match_path);
}

bool lxc::resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info)
{
	std::string id;
	if(!match_cgroups(tinfo, match_path, id))
	{
		return false;
	}
	trovi_container_info info;
	info.m_type = CT_LXC;
	info.m_id = std::move(id);
	claim_container(cache(), tinfo, info);
	return true;
}
} // namespace container_engine
} // namespace libtrovi
