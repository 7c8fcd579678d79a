#include "containers/docker_async_source.h"

#include <json/json.h>

namespace
{
std::string string_member(const Json::Value &obj, const char *name)
{
	const Json::Value &v = obj[name];
	return v.isString() ? v.asString() : std::string();
}
} // namespace

namespace libtrovi
{
namespace container_engine
{
bool docker_async_source::parse_json_mounts(
    const Json::Value &mounts, std::vector<trovi_container_info::container_mount_info> &mount_list)
{
	if(!mounts.isArray())
	{
		return false;
	}
	for(const Json::Value &element : mounts)
	{
		if(!element.isObject())
		{
			mount_list.emplace_back();
			continue;
		}
		trovi_container_info::container_mount_info mount;
		mount.m_source = string_member(element, "Source");
		mount.m_dest = string_member(element, "Destination");
		mount.m_mode = string_member(element, "Mode");
		mount.m_propagation = string_member(element, "Propagation");
		const Json::Value &rw = element["RW"];
		mount.m_rdwr = rw.isBool() && rw.asBool();
		mount_list.push_back(std::move(mount));
	}
	return true;
}
} // namespace container_engine
} // namespace libtrovi
