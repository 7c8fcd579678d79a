// Lists the mounted file systems of a mount table with their usage.
#pragma once

#include "limits/user_configured_filter.h"
#include "mounted_fs/mounted_fs.h"

#include <cstdint>
#include <string>
#include <vector>

class mounted_fs_reader
{
public:
	mounted_fs_reader(bool remotefs, const std::vector<user_configured_filter> &filters,
	                  uint32_t limit, std::string log_dir);

	std::vector<mounted_fs> get_mounted_fs_list(const std::string &mtab);

private:
	bool m_remotefs;
	std::vector<user_configured_filter> m_filters;
	uint32_t m_limit;
	std::string m_log_dir;
};
