#include "mounted_fs/mounted_fs_reader.h"

#include <utility>

mounted_fs_reader::mounted_fs_reader(bool remotefs,
                                     const std::vector<user_configured_filter> &filters,
                                     uint32_t limit, std::string log_dir)
    : m_remotefs(remotefs), m_filters(filters), m_limit(limit), m_log_dir(std::move(log_dir))
{
}

std::vector<mounted_fs> mounted_fs_reader::get_mounted_fs_list(const std::string &)
{
	return {};
}
