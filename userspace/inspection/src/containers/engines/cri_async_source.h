// Looks container metadata up from a container runtime interface runtime,
// on the capture thread or, delayed, on the source's worker.
#pragma once

#include "async/async_key_value_source.h"
#include "containers/cgroup_limits.h"
#include "containers/trovi_container_info.h"

#include <cstdint>

namespace runtime
{
namespace v1alpha2
{
class ContainerStatusResponse;
}
} // namespace runtime

namespace libtrovi
{
namespace cri
{
class cri_interface;
}
namespace container_engine
{
class container_cache_interface;

class cri_async_source
    : public async_key_value_source<cgroup_limits::cgroup_limits_key, trovi_container_info>
{
public:
	/** cache and client are borrowed; both outlive the source. */
	cri_async_source(container_cache_interface *cache, libtrovi::cri::cri_interface *cri,
	                 uint64_t ttl_ms);
	~cri_async_source() override;

	/** Fills value on the calling thread; always true. */
	bool lookup_sync(const cgroup_limits::cgroup_limits_key &key, trovi_container_info &value);

	bool parse_cri(trovi_container_info &container,
	               const cgroup_limits::cgroup_limits_key &key);
	bool parse_containerd(const runtime::v1alpha2::ContainerStatusResponse &status,
	                      trovi_container_info &container);

private:
	void run_impl() override;
	// SUCCESSFUL or FAILED, never an exception: a reader that throws fails the lookup.
	void lookup_one(const cgroup_limits::cgroup_limits_key &key, trovi_container_info &value);

	container_cache_interface *m_cache;
	libtrovi::cri::cri_interface *m_cri;
};
} // namespace container_engine
} // namespace libtrovi
