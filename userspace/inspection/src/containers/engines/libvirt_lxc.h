// libvirt-LXC domains, known by their cgroup in one of libvirt's three
// layouts (cgroupfs, systemd machine scope, legacy).
#pragma once

#include "containers/engines/container_engine_base.h"

#include <string>

namespace libtrovi
{
namespace container_engine
{
class libvirt_lxc : public container_engine_base
{
public:
	using container_engine_base::container_engine_base;

	bool resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info) override;
	bool ruled_out_by_cgroups(const trovi_threadinfo *tinfo) const override;

	// The id of the first of the thread's cgroups that matches.
	static bool match(const trovi_threadinfo *tinfo, std::string &id);
};
} // namespace container_engine
} // namespace libtrovi
