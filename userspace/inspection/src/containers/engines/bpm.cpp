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

bool match_bpm(const std::string &cgroup, trovi_container_info &info)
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
	info.m_type = CT_BPM;
	info.m_id = cgroup.substr(start, end - start);
	return true;
}
} // namespace

bool bpm::resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info)
{
	trovi_container_info info;
	if(!match_cgroups(tinfo, match_bpm, info))
	{
		return false;
	}
	claim_container(cache(), tinfo, info);
	return true;
}
} // namespace container_engine
} // namespace libtrovi
