#include "containers/engines/cgroup_pattern_claim.h"

#include "containers/engines/container_cache_interface.h"
#include "containers/trovi_container_info.h"
#include "threads/trovi_threadinfo.h"

#include <cstring>

namespace libtrovi
{
namespace container_engine
{
bool match_cgroups(const trovi_threadinfo *tinfo, cgroup_matcher match, std::string &id)
{
	for(const auto &entry : tinfo->m_cgroups)
	{
		if(match(entry.second, id))
		{
			return true;
		}
	}
	return false;
}

bool no_cgroup_matches(const trovi_threadinfo *tinfo, cgroup_matcher match)
{
	std::string id;
	return !match_cgroups(tinfo, match, id);
}

void claim_container(container_cache_interface &cache, trovi_threadinfo *tinfo,
                     trovi_container_info &info)
{
	tinfo->m_container_id = info.m_id;
	if(!cache.should_lookup(info.m_id, info.m_type))
	{
		return;
	}
	info.m_name = info.m_id;
	cache.add_container(std::make_shared<trovi_container_info>(info), tinfo);
	cache.notify_new_container(info, tinfo);
}

bool segment_after(const std::string &cgroup, const char *marker, std::string &segment)
{
	const size_t pos = cgroup.rfind(marker);
	if(pos == std::string::npos)
	{
		return false;
	}
	const size_t start = pos + strlen(marker);
	const size_t end = cgroup.find('/', start);
	// An empty id would make the thread look like a host thread.
	if(end == start || start == cgroup.size())
	{
		return false;
	}
	segment = cgroup.substr(start, end == std::string::npos ? std::string::npos : end - start);
	return true;
}
} // namespace container_engine
} // namespace libtrovi
