/*
 * Claims a thread for a Mesos container in two steps: a cgroup path must yield the id, then the
 * environment of the thread or an ancestor must yield a plausible task id. Failing either,
 * resolve() returns false and claims nothing. The cgroup-only check shares match_path with
 * resolve(), so both accept the same paths.
 */
#include "containers/engines/mesos.h"

#include "containers/engines/cgroup_pattern_claim.h"
#include "containers/trovi_container_info.h"
#include "logger/trovi_logger.h"
#include "threads/trovi_threadinfo.h"

#include <cstring>

namespace libtrovi
{
namespace container_engine
{
namespace
{
const char s_marker[] = "/mesos/";
constexpr size_t MESOS_ID_LENGTH = 36;
const char *const s_id_characters = "0123456789abcdefABCDEF-";

bool match_path(const std::string &cgroup, std::string &id)
{
	// The marker and an id end the path: a shorter one is not searched.
	if(cgroup.size() < strlen(s_marker) + MESOS_ID_LENGTH)
	{
		return false;
	}
	const size_t pos = cgroup.find(s_marker);
	if(pos == std::string::npos)
	{
		return false;
	}
	const size_t start = pos + strlen(s_marker);
	// The id must fill the rest of the path: after "/mesos/" (7 characters) exactly 36 remain, so
	// a match at the start of a path needs 43 in all. A deeper child cgroup is refused; where the
	// dashes stand is not checked.
	if(cgroup.size() - start != MESOS_ID_LENGTH ||
	   cgroup.find_first_not_of(s_id_characters, start) != std::string::npos)
	{
		return false;
	}
	id.assign(cgroup, start);
	return true;
}

std::string task_id_of(trovi_threadinfo *tinfo)
{
	for(const char *name : {"MESOS_TASK_ID", "mesos_task_id", "MESOS_EXECUTOR_ID"})
	{
		std::string value = tinfo->get_env(name);
		if(!value.empty())
		{
			return value;
		}
	}
	return "";
}
} // namespace

std::string mesos::get_env_mesos_task_id(trovi_threadinfo *tinfo)
{
	std::string task_id = task_id_of(tinfo);
	if(task_id.empty())
	{
		tinfo->traverse_parent_state(
		    [&task_id](trovi_threadinfo *ancestor)
		    {
			    task_id = task_id_of(ancestor);
			    // True continues the walk, so it stops at the first ancestor with an id.
			    return task_id.empty();
		    });
	}
	return task_id;
}

bool mesos::set_mesos_task_id(trovi_container_info &container_info, trovi_threadinfo *tinfo)
{
	if(tinfo == nullptr || !container_info.m_mesos_task_id.empty())
	{
		return false;
	}
	container_info.m_mesos_task_id = get_env_mesos_task_id(tinfo);
	const std::string &task_id = container_info.m_mesos_task_id;
	// "a.b" passes; "a." is too short and "abc" has no separator. A refused value still stays in
	// the record, so a second call on it returns false at the top.
	if(task_id.size() > 2 && task_id.find_first_of("._") != std::string::npos)
	{
		g_logger.log("Mesos native container: [" + container_info.m_id +
		                 "], Mesos task ID: " + task_id,
		             trovi_logger::SEV_DEBUG);
		return true;
	}
	g_logger.log("Mesos container [" + container_info.m_id + "],thread [" +
	                 std::to_string(tinfo->m_tid) + "], has likely malformed mesos task id [" +
	                 task_id + "], ignoring",
	             trovi_logger::SEV_DEBUG);
	return false;
}

bool mesos::ruled_out_by_cgroups(const trovi_threadinfo *tinfo) const
{
	return no_cgroup_matches(tinfo, match_path);
}

bool mesos::resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info)
{
	std::string id;
	if(!match_cgroups(tinfo, match_path, id))
	{
		return false;
	}
	trovi_container_info info;
	info.m_type = CT_MESOS;
	info.m_id = std::move(id);
	if(!set_mesos_task_id(info, tinfo))
	{
		return false;
	}
	claim_container(cache(), tinfo, info);
	return true;
}
} // namespace container_engine
} // namespace libtrovi
