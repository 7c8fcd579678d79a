// Docker containers: known by the 64-hex-digit id of a cgroupfs path or of
// a docker-<id>.scope unit, looked up over the Docker socket.
#pragma once

#include "containers/engines/docker_base.h"

#include <string>

namespace libtrovi
{
namespace container_engine
{
class docker_linux : public docker_base
{
public:
	using docker_base::docker_base;

	bool resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info) override;
	bool ruled_out_by_cgroups(const trovi_threadinfo *tinfo) const override;
	// Replaces the stored record by one whose writable-layer size is known.
	// Creates the source when no thread was recognised yet, so that the
	// request is not lost.
	void update_with_size(const std::string &container_id) override;

	// The API socket of every lookup, below the host root.
	static std::string m_docker_sock;
};
} // namespace container_engine
} // namespace libtrovi
