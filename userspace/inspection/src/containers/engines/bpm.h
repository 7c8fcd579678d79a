// BPM-managed processes, known by a "bpm-<name>[.scope]" cgroup.
#pragma once

#include "containers/engines/container_engine_base.h"

namespace libtrovi
{
namespace container_engine
{
class bpm : public container_engine_base
{
public:
	using container_engine_base::container_engine_base;

	bool resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info) override;
	bool ruled_out_by_cgroups(const trovi_threadinfo *tinfo) const override;
};
} // namespace container_engine
} // namespace libtrovi
