#include "containers/engines/bpm.h"

#include "containers/engines/cgroup_pattern_claim.h"
#include "containers/trovi_container_info.h"

namespace libtrovi
{
namespace container_engine
{
namespace
{
const char *const s_id_characters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";

bool match_bpm(const std::string &cgroup, std::string &id)
{
	const size_t pos = cgroup.find("bpm-");
	if(pos == std::string::npos)
	{
		return false;
	}
	const size_t start = pos + 4;
	const size_t scope = cgroup.find(".scope", start);
	const size_t end = scope == std::string::npos ? cgroup.size() : scope;
	if(end == start || cgroup.find_first_not_of(s_id_characters, start) < end)
	{
		return false;
	}
	id.assign(cgroup, start, end - start);
	return true;
}
} // namespace

bool bpm::ruled_out_by_cgroups(const trovi_threadinfo *tinfo) const
{
	return no_cgroup_matches(tinfo, match_bpm);
}

bool bpm::resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info)
{
	std::string id;
	if(!match_cgroups(tinfo, match_bpm, id))
	{
		return false;
	}
	trovi_container_info info;
	info.m_type = CT_BPM;
	info.m_id = std::move(id);
	claim_container(cache(), tinfo, info);
	return true;
}
} // namespace container_engine
} // namespace libtrovi
