// Mesos containers of the native containerizer, known by a "/mesos/<id>"
// cgroup and claimed only when the process carries a plausible task id.
#pragma once

#include "containers/engines/container_engine_base.h"

#include <string>

class trovi_container_info;

namespace libtrovi
{
namespace container_engine
{
class mesos : public container_engine_base
{
public:
	using container_engine_base::container_engine_base;

	bool resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info) override;
	bool ruled_out_by_cgroups(const trovi_threadinfo *tinfo) const override;

	// Fills an empty task id from the process environment; true when it
	// looks like a real task id (more than two characters, a "." or "_").
	static bool set_mesos_task_id(trovi_container_info &container_info,
	                              trovi_threadinfo *tinfo);
	// The task id of the thread's process or of its nearest ancestor that has one.
	static std::string get_env_mesos_task_id(trovi_threadinfo *tinfo);
};
} // namespace container_engine
} // namespace libtrovi
