// One mounted file system and its usage figures.
#pragma once

#include <cstdint>
#include <string>

namespace tavrixproto
{
class mounted_fs;
}

class mounted_fs
{
public:
	void to_protobuf(tavrixproto::mounted_fs *proto) const;

	std::string device;
	std::string mount_dir;
	std::string type;
	uint64_t size_bytes = 0;
	uint64_t used_bytes = 0;
	uint64_t available_bytes = 0;
};
