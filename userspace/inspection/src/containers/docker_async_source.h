// The Docker engine's metadata source: reads what the runtime reports of a
// container into its record.
#pragma once

#include "containers/trovi_container_info.h"

#include <vector>

namespace Json
{
class Value;
}

namespace libtrovi
{
namespace container_engine
{
class docker_async_source
{
public:
	// Appends the mounts of a JSON array in order; null or a non-array adds
	// nothing. True when mounts was an array.
	static bool
	parse_json_mounts(const Json::Value &mounts,
	                  std::vector<trovi_container_info::container_mount_info> &mount_list);
};
} // namespace container_engine
} // namespace libtrovi
