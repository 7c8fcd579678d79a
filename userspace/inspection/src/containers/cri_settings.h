#pragma once

#include "containers/trovi_container_info.h"

#include <cstdint>
#include <string>
#include <vector>

/**
 * Process-wide settings of the container runtime interface support, read
 * without a lock: they are set before the engine exists.
 */
namespace libtrovi
{
namespace cri
{
/** Candidate runtime sockets, relative to the host root. */
extern std::vector<std::string> s_cri_unix_socket_paths;
/** The candidate the engine connected to, without the host root. */
extern std::string s_cri_unix_socket_path;
/** Deadline of every runtime call but the stats call, in milliseconds. */
extern int64_t s_cri_timeout;
/** Deadline of the stats call, which runtimes compute slowly, in milliseconds. */
extern int64_t s_cri_size_timeout;
/** Whether a lookup asks the runtime for a missing container IP and image id. */
extern bool s_cri_extra_queries;
/** The runtime the client found behind the socket. */
extern trovi_container_type s_cri_runtime_type;
} // namespace cri
} // namespace libtrovi
