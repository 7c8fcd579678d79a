/*
 * Defines the settings of config group "cri" and settles which socket path stays in use. The
 * post-init hook tests candidates by opening them below the host root, and leaves the setting
 * either empty or naming a path that passed the test. The hook reads the list of known paths,
 * which is defined, and so constructed, before the socket path setting.
 */
#include "cri/cri_settings.h"

#include "morv_host_root.h"
#include "platform/agent_platform.h"

#include <fcntl.h>
#include <sys/stat.h>

type_config<bool> c_cri_async(true, "Get CRI metadata asynchronously", "cri", "async", "");
type_config<uint64_t> c_cri_delay_ms(0, "Delay before async CRI lookup", "cri", "delay_ms", "");
type_config<int64_t> c_cri_timeout_ms(1000, "Maximum time to wait for CRI runtime response", "cri",
                                      "timeout_ms", "");
type_config<bool> c_cri_extra_queries(true, "Enable additional CRI queries for extra metadata",
                                      "cri", "extra_queries", "");
type_config<std::vector<std::string>> c_cri_known_socket_paths({}, "Known paths for the CRI socket",
                                                               "cri", "known_socket_paths", "");

type_config_const_ptr<std::string> c_cri_socket_path =
    type_config_builder<std::string>("", "Path to the CRI socket", "cri", "socket_path", "")
        .post_init(cri_socket_path_post_init)
        .get();

type_config_const_ptr<int64_t> c_cri_timeout_s =
    type_config_builder<int64_t>(15, "CRI action timeout sec", "cri", "timeout_s", "")
        .min(1)
        .max(15)
        .alternate_key("kill_timeout_s", "", "")
        .get();

type_config_const_ptr<int64_t> c_cri_initial_backoff_ms =
    type_config_builder<int64_t>(100, "CRI action first backoff time ms", "cri",
                                 "initial_backoff_ms", "")
        .min(1)
        .max(100)
        .alternate_key("kill_initial_backoff_ms", "", "")
        .get();

bool cri_socket_path_is_socket(const std::string &path)
{
	// Plain concatenation, so path needs its leading slash: with a host root of /host, /run/a.sock
	// is tested as /host/run/a.sock.
	const std::string host_path = std::string(morv_get_host_root()) + path;
	const tvagent::agent_platform *platform = tvagent::get_agent_platform();
	// A path-only descriptor follows links like stat and opens sockets too.
	const int fd = platform->open(host_path.c_str(), O_PATH | O_CLOEXEC, 0);
	if(fd < 0)
	{
		return false;
	}
	struct stat status = {};
	// The mode is read only if fstat succeeded; the descriptor is closed on either outcome.
	const bool socket = platform->fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
	platform->close(fd);
	return socket;
}

void cri_socket_path_post_init(type_config<std::string> &config)
{
	if(!config.get_value().empty())
	{
		if(!cri_socket_path_is_socket(config.get_value()))
		{
			// A configured path that fails the test is emptied, and the known paths are not tried
			// in its place.
			config.set("");
		}
		return;
	}
	for(const std::string &path : c_cri_known_socket_paths.get_configured_value())
	{
		if(cri_socket_path_is_socket(path))
		{
			// List order decides between several sockets; the path is stored without the host
			// root.
			config.set(path);
			return;
		}
	}
}
