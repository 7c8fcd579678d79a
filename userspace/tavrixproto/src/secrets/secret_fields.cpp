/*
 * Tells whether a protobuf field is secret by comparing its full name, case included, with a short
 * fixed list that is built on first use.
 */
#include "secrets/secret_fields.h"

#include <algorithm>

namespace tavrixproto
{

const std::vector<std::string> &secret_field_names()
{
	static const std::vector<std::string> s_names = {
	    "tavrixproto.ssh_open_channel.password",
	    "tavrixproto.ssh_open_channel.key",
	    "tavrixproto.ssh_open_channel.passphrase",
	};
	return s_names;
}

bool is_secret_field(const google::protobuf::FieldDescriptor &field)
{
	const std::vector<std::string> &names = secret_field_names();
	return std::find(names.begin(), names.end(), field.full_name()) != names.end();
}

} // namespace tavrixproto
