// Apps of rkt pods. Each app is one container, "<pod uuid>:<app>", found
// from the app's systemd unit cgroup and its ancestors' environment or
// arguments (stage1 with systemd), or from the process's root directory
// (stage1-coreos and stage1-fly). Image, labels, address and ports come from
// the metadata rkt keeps in the pod's directory under the host root.
#pragma once

#include "containers/engines/container_engine_base.h"

#include <string>

class trovi_container_info;

namespace libtrovi
{
namespace container_engine
{
class rkt : public container_engine_base
{
public:
	using container_engine_base::container_engine_base;

	bool resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info) override;

	// Finds the pod and app of the thread and fills type, id and name.
	static bool match(container_cache_interface &cache, trovi_threadinfo *tinfo,
	                  trovi_container_info &container_info, std::string &rkt_podid,
	                  std::string &rkt_appname, bool query_os_for_missing_info);
	// Fills the record from the pod's metadata; true when the app's image
	// manifest was read.
	static bool parse_rkt(trovi_container_info &container_info, const std::string &podid,
	                      const std::string &appname);
};
} // namespace container_engine
} // namespace libtrovi
