#include "containers/engines/lxc.h"

#include "containers/engines/cgroup_pattern_claim.h"
#include "containers/trovi_container_info.h"

namespace libtrovi
{
namespace container_engine
{
bool lxc::resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info)
{
	trovi_container_info info;
	const bool matched = match_cgroups(
	    tinfo,
	    [](const std::string &cgroup, trovi_container_info &container)
	    {
		    // "/lxc/" wins over the newer "/lxc.payload/" within one path;
		    // LXC 4 and later name the payload "/lxc.payload.<name>". Their
		    // monitor, "/lxc.monitor.<name>", runs on the host: not claimed.
		    const char *marker = cgroup.find("/lxc/") != std::string::npos ? "/lxc/"
		                         : cgroup.find("/lxc.payload/") != std::string::npos
		                             ? "/lxc.payload/"
		                             : "/lxc.payload.";
		    if(!segment_after(cgroup, marker, container.m_id))
		    {
			    return false;
		    }
		    container.m_type = CT_LXC;
		    return true;
	    },
	    info);
	if(!matched)
	{
		return false;
	}
	claim_container(cache(), tinfo, info);
	return true;
}
} // namespace container_engine
} // namespace libtrovi
