// libvirt-LXC domains, known by their cgroup in one of libvirt's three
// layouts (cgroupfs, systemd machine scope, legacy).
#pragma once

#include "containers/engines/container_engine_base.h"

class trovi_container_info;

namespace libtrovi
{
namespace container_engine
{
class libvirt_lxc : public container_engine_base
{
public:
	using container_engine_base::container_engine_base;

	bool resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info) override;

	// Fills type and id from the first of the thread's cgroups that matches.
	static bool match(const trovi_threadinfo *tinfo, trovi_container_info &container_info);
};
} // namespace container_engine
} // namespace libtrovi
