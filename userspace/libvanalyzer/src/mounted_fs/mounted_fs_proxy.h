// The channel to the mounted-file-system reader process.
#pragma once

#include "mounted_fs/mounted_fs.h"

#include <string>
#include <unordered_map>
#include <vector>

class thread_analyzer_info;

class mounted_fs_proxy
{
public:
	mounted_fs_proxy();

	/** Asks for the mounts of one process per container. */
	void send_container_list(const std::vector<thread_analyzer_info *> &containers);
	/** Container id ("host" for the host) to its mounts; empty without an answer. */
	std::unordered_map<std::string, std::vector<mounted_fs>> receive_mounted_fs_list();
};
