// Podman containers: the system service's (libpod-<id>.scope, also below a
// user's slice for a rootless owner) and rootless ones of a systemd user
// service (podman-<pid>.scope/<id>, the owner read from the user namespace),
// looked up over the socket of the service that runs them.
#pragma once

#include "containers/engines/docker_base.h"

#include <string>

namespace libtrovi
{
namespace container_engine
{
class podman : public docker_base
{
public:
	using docker_base::docker_base;

	bool resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info) override;
	// Whether a podman service socket exists below the host root.
	static bool can_api_sock_exist();

	static const std::string m_api_sock;
	static const std::string m_user_api_sock_pattern;

private:
	// 0: not decided yet; then 1 or -1 for the engine's life.
	int m_api_sock_can_exist = 0;
};
} // namespace container_engine
} // namespace libtrovi
