#pragma once

#include "config/type_config.h"

#include <cstdint>
#include <string>
#include <vector>

// The CRI container runtime's settings, group "cri".
extern type_config<bool> c_cri_async;
extern type_config<uint64_t> c_cri_delay_ms;
extern type_config<int64_t> c_cri_timeout_ms;
extern type_config<bool> c_cri_extra_queries;
extern type_config<std::vector<std::string>> c_cri_known_socket_paths;
/** Empty, or a path that was a Unix socket under the host root at start-up. */
extern type_config_const_ptr<std::string> c_cri_socket_path;
/** Time limit of a container action; configuration can lower it, not raise it. */
extern type_config_const_ptr<int64_t> c_cri_timeout_s;
/** First back-off of a container action; configuration can lower it, not raise it. */
extern type_config_const_ptr<int64_t> c_cri_initial_backoff_ms;

/** Whether the host root followed by path names a Unix socket (symbolic links followed). */
bool cri_socket_path_is_socket(const std::string &path);

/**
 * Keeps a configured socket path only when it is a socket; with none
 * configured, takes the first known path that is one (empty when none is).
 */
void cri_socket_path_post_init(type_config<std::string> &config);
