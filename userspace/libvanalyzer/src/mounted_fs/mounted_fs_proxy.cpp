#include "mounted_fs/mounted_fs_proxy.h"

mounted_fs_proxy::mounted_fs_proxy() = default;

void mounted_fs_proxy::send_container_list(const std::vector<thread_analyzer_info *> &) {}

std::unordered_map<std::string, std::vector<mounted_fs>> mounted_fs_proxy::receive_mounted_fs_list()
{
	return {};
}
