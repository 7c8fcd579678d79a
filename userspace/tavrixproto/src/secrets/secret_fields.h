// Which fields of the collector schema hold secrets.
//
// The remote-shell open request carries a login password, a private key and
// its passphrase. Whatever prints or stores a collector message in readable
// form (debug logs, metrics files) must mask these fields, at any depth, in
// every audience; this is the schema's own list of them, kept beside the
// schema so a renamed field cannot silently drop out of the masking.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

namespace tavrixproto
{

// Full names of the secret fields ("tavrixproto.ssh_open_channel.password").
const std::vector<std::string> &secret_field_names();

// True for a field whose content must never be shown in the clear.
bool is_secret_field(const google::protobuf::FieldDescriptor &field);

} // namespace tavrixproto
