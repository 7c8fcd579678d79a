/*
 * Takes a recognised thread from its lookup request to a record in the table. resolve_impl sets
 * the id and answers from the table if it can; otherwise it marks the lookup STARTED and calls
 * parse_docker, which asks the source and passes the record to notify_new_container, at once or
 * from a callback. Until a SUCCESSFUL record is stored, threads get their id but are not claimed,
 * so later engines can still try.
 */
#include "containers/engines/docker_base.h"

#include "containers/docker_async_source.h"
#include "containers/engines/container_cache_interface.h"
#include "containers/engines/docker_lookup_request.h"
#include "logger/trovi_logger.h"
#include "threads/trovi_threadinfo.h"

namespace libtrovi
{
namespace container_engine
{
namespace
{
constexpr uint64_t c_source_max_wait_ms = 0;
constexpr uint64_t c_source_ttl_ms = 10000;
} // namespace

docker_base::docker_base(container_cache_interface &cache) : container_engine_base(cache) {}

// Defined here because deleting the source needs the full docker_async_source type, which the
// header only declares.
docker_base::~docker_base() = default;

void docker_base::cleanup()
{
	m_docker_info_source.reset();
}

docker_async_source &docker_base::source()
{
	if(!m_docker_info_source)
	{
		g_logger.log("docker_async: Creating docker async source", trovi_logger::SEV_DEBUG);
		m_docker_info_source.reset(
		    new docker_async_source(c_source_max_wait_ms, c_source_ttl_ms, cache()));
	}
	return *m_docker_info_source;
}

bool docker_base::resolve_impl(trovi_threadinfo *tinfo, const docker_lookup_request &request,
                               bool query_os_for_missing_info)
{
	source();
	tinfo->m_container_id = request.container_id;

	const std::shared_ptr<const trovi_container_info> known =
	    cache().get_container(request.container_id);
	if(known)
	{
		// A record that is not SUCCESSFUL ends the work here too, without a new lookup and without
		// a claim.
		return known->m_lookup_state == trovi_container_info::lookup_state::SUCCESSFUL;
	}
	if(query_os_for_missing_info)
	{
		if(cache().should_lookup(request.container_id, request.container_type))
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "docker_async (%s): No existing container info",
			                request.container_id.c_str());
			// Recorded before the lookup starts, so that its final state cannot be overwritten by
			// STARTED, and further threads of the container start no second one.
			cache().set_lookup_status(request.container_id, request.container_type,
			                          trovi_container_info::lookup_state::STARTED);
			parse_docker(request, cache());
		}
		// False even if a synchronous lookup has just stored the record; the next thread of this
		// container finds it above.
		return false;
	}
	trovi_container_info minimal;
	minimal.m_id = request.container_id;
	minimal.m_type = request.container_type;
	cache().notify_new_container(minimal, tinfo);
	return true;
}

void docker_base::parse_docker(const docker_lookup_request &request,
                               container_cache_interface &cache)
{
	trovi_container_info record;
	bool done;
	if(cache.async_allowed())
	{
		// The callback may outlast this call, so it captures only the table, which it outlives
		// neither here nor in the engine, and gets the request back as key.
		done = source().lookup_delayed(
		    request, record, std::chrono::milliseconds(0),
		    [&cache](const docker_lookup_request &key, const trovi_container_info &result)
		    {
			    g_logger.format(
			        trovi_logger::SEV_DEBUG, "docker (%s): Source callback result=%d",
			        key.container_id.c_str(), static_cast<int>(result.m_lookup_state));
			    cache.notify_new_container(result, nullptr);
		    });
	}
	else
	{
		done = source().lookup_sync(request, record);
	}
	if(done)
	{
		g_logger.format(trovi_logger::SEV_DEBUG, "docker (%s): Source callback result=%d",
		                request.container_id.c_str(),
		                static_cast<int>(record.m_lookup_state));
		cache.notify_new_container(record, nullptr);
		if(cache.async_allowed())
		{
			g_logger.format(trovi_logger::SEV_ERROR,
			                "docker_async (%s): Unexpected immediate return from "
			                "docker_info_source.lookup()",
			                request.container_id.c_str());
		}
	}
}
} // namespace container_engine
} // namespace libtrovi
