// One mounted file system with its size, usage and inode counts, as the mount
// reader lists it and as the sample carries it for the host and for each
// container. A plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrixproto
{
class metrics;
class mounted_fs;
} // namespace tavrixproto

class mounted_fs
{
public:
	mounted_fs() = default;
	explicit mounted_fs(const tavrixproto::mounted_fs &proto);

	/** Leaves the aggregation fields unset. */
	void to_protobuf(tavrixproto::mounted_fs *proto) const;

	std::string m_device;
	std::string m_mount_dir;
	std::string m_type;
	uint64_t m_size_bytes = 0;
	uint64_t m_used_bytes = 0;
	uint64_t m_available_bytes = 0;
	uint64_t m_total_inodes = 0;
	uint64_t m_used_inodes = 0;
};

/** Appends each file system to the sample's own (the host's) mounts. */
void add_host_mounts(const std::vector<mounted_fs> &list, tavrixproto::metrics *sample);
