#include "mounted_fs/mounted_fs.h"

void mounted_fs::to_protobuf(tavrixproto::mounted_fs *) const {}
