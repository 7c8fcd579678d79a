/*
 * Recognises Docker containers by their cgroup paths and leaves the rest to docker_base. resolve
 * turns the matched id into a lookup request for the Docker socket and passes it to resolve_impl.
 * update_with_size sends a similar request straight to the source and replaces the stored record
 * when the answer comes.
 */
#include "containers/engines/docker_linux.h"

#include "containers/docker_async_source.h"
#include "containers/engines/container_cache_interface.h"
#include "containers/engines/docker_lookup_request.h"
#include "containers/runc.h"
#include "logger/trovi_logger.h"

#include <memory>

namespace libtrovi
{
namespace container_engine
{
namespace
{
// A cgroupfs path ending in the id, and a systemd scope unit.
constexpr runc::cgroup_layout c_docker_layouts[] = {
    {"/", ""},
    {"/docker-", ".scope"},
    {nullptr, nullptr},
};
} // namespace

// Shared by all instances and copied into each request, so a change affects later requests only.
std::string docker_linux::m_docker_sock = "/var/run/docker.sock";

bool docker_linux::ruled_out_by_cgroups(const trovi_threadinfo *tinfo) const
{
	std::string container_id;
	std::string cgroup;
	// The same match with the same layouts as in resolve, so the manager never skips a thread that
	// resolve would accept.
	return !runc::matches_runc_cgroups(tinfo, c_docker_layouts, container_id, cgroup);
}

bool docker_linux::resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info)
{
	std::string container_id;
	std::string cgroup;
	if(!runc::matches_runc_cgroups(tinfo, c_docker_layouts, container_id, cgroup))
	{
		return false;
	}
	return resolve_impl(tinfo,
	                    docker_lookup_request(container_id, m_docker_sock, CT_DOCKER, 0, false),
	                    query_os_for_missing_info);
}

void docker_linux::update_with_size(const std::string &container_id)
{
	g_logger.format(trovi_logger::SEV_DEBUG, "docker_async size request (%s)",
	                container_id.c_str());
	// The final true asks for the size as well; resolve passes false there.
	const docker_lookup_request request(container_id, m_docker_sock, CT_DOCKER, 0, true);
	trovi_container_info record;
	container_cache_interface &table = cache();
	source().lookup_delayed(
	    request, record, std::chrono::milliseconds(0),
	    [&table](const docker_lookup_request &key, const trovi_container_info &result)
	    {
		    g_logger.format(
		        trovi_logger::SEV_DEBUG, "docker_async (%s): with size callback result=%d",
		        key.container_id.c_str(), static_cast<int>(result.m_lookup_state));
		    // Replacing tells no subscriber, so a container already announced is not announced
		    // again for a new size.
		    table.replace_container(std::make_shared<const trovi_container_info>(result));
	    });
}
} // namespace container_engine
} // namespace libtrovi
