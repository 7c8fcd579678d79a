// The key of one lookup of a container over a Docker Engine API socket: the
// container, where to ask, which runtime it belongs to, the rootless owner
// and whether the runtime should compute the writable-layer size. The same
// container asked for with and without the size is two lookups.
#pragma once

#include "containers/trovi_container_info.h"

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>

namespace libtrovi
{
namespace container_engine
{
struct docker_lookup_request
{
	docker_lookup_request() = default;
	docker_lookup_request(std::string id, std::string socket, trovi_container_type type,
	                      uint64_t owner_uid, bool rw_size)
	    : container_id(std::move(id)), docker_socket(std::move(socket)), container_type(type),
	      uid(owner_uid), request_rw_size(rw_size)
	{
	}

	std::string container_id;
	std::string docker_socket; // below the host root
	trovi_container_type container_type = CT_DOCKER;
	uint64_t uid = 0; // the rootless owner; 0 for a system socket
	bool request_rw_size = false;

	bool operator<(const docker_lookup_request &other) const
	{
		return std::make_tuple(std::cref(container_id), std::cref(docker_socket),
		                       static_cast<int>(container_type), uid, request_rw_size) <
		       std::make_tuple(std::cref(other.container_id),
		                       std::cref(other.docker_socket),
		                       static_cast<int>(other.container_type), other.uid,
		                       other.request_rw_size);
	}
	bool operator==(const docker_lookup_request &other) const
	{
		return !(*this < other) && !(other < *this);
	}
	bool operator>(const docker_lookup_request &other) const { return other < *this; }
};
} // namespace container_engine
} // namespace libtrovi
