#include "mounted_fs/mounted_fs.h"

#include "tavrix.pb.h"

mounted_fs::mounted_fs(const tavrixproto::mounted_fs &proto)
    : m_device(proto.device()), m_mount_dir(proto.mount_dir()), m_type(proto.type()),
      m_size_bytes(proto.size_bytes()), m_used_bytes(proto.used_bytes()),
      m_available_bytes(proto.available_bytes()), m_total_inodes(proto.total_inodes()),
      m_used_inodes(proto.used_inodes())
{
}

void mounted_fs::to_protobuf(tavrixproto::mounted_fs *proto) const
{
	proto->set_device(m_device);
	proto->set_mount_dir(m_mount_dir);
	proto->set_type(m_type);
	proto->set_size_bytes(m_size_bytes);
	proto->set_used_bytes(m_used_bytes);
	proto->set_available_bytes(m_available_bytes);
	proto->set_total_inodes(m_total_inodes);
	proto->set_used_inodes(m_used_inodes);
}

void add_host_mounts(const std::vector<mounted_fs> &list, tavrixproto::metrics *sample)
{
	for(const mounted_fs &fs : list)
	{
		fs.to_protobuf(sample->add_mounts());
	}
}
