// What the Docker and podman engines share once a thread is recognised: set
// its container id, answer from the table when the container is known, and
// otherwise start one lookup through the engine's metadata source (created
// with the first recognised thread, gone again after cleanup).
#pragma once

#include "containers/engines/container_engine_base.h"

#include <memory>

namespace libtrovi
{
namespace container_engine
{
class docker_async_source;
struct docker_lookup_request;

class docker_base : public container_engine_base
{
public:
	explicit docker_base(container_cache_interface &cache);
	~docker_base() override;

	// Stops the source's worker and drops the source.
	void cleanup() override;

	// True only when the container's record is stored as SUCCESSFUL, or, with
	// query_os_for_missing_info false, once a minimal record is stored.
	bool resolve_impl(trovi_threadinfo *tinfo, const docker_lookup_request &request,
	                  bool query_os_for_missing_info);
	// Starts the lookup of request; its record reaches the cache.
	void parse_docker(const docker_lookup_request &request, container_cache_interface &cache);

protected:
	// The engine's source, created on first use.
	docker_async_source &source();

private:
	std::unique_ptr<docker_async_source> m_docker_info_source;
};
} // namespace container_engine
} // namespace libtrovi
