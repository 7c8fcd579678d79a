#include "containers/runc.h"

#include "threads/trovi_threadinfo.h"

#include <utility>

namespace libtrovi
{
namespace runc
{
namespace
{
const cgroup_layout c_docker_named[] = {
    {"/docker-", ".scope"}, {"/docker/", ""}, {nullptr, nullptr}};
const cgroup_layout c_podman_named[] = {
    {"/libpod-", ".scope"}, {"/libpod-", ""}, {nullptr, nullptr}};
const cgroup_layout c_cri_named[] = {{"/crio-", ""},
                                     {"/cri-containerd-", ".scope"},
                                     {"/crio-", ".scope"},
                                     {":cri-containerd:", ""},
                                     {nullptr, nullptr}};
} // namespace

bool match_one_container_id(const std::string &cgroup, const std::string &prefix,
                            const std::string &suffix, std::string &container_id)
{
	const size_t prefix_pos = cgroup.rfind(prefix);
	if(prefix_pos == std::string::npos)
	{
		return false;
	}
	const size_t start = prefix_pos + prefix.size();
	const size_t end = suffix.empty() ? cgroup.size() : cgroup.rfind(suffix);
	if(end == std::string::npos || end < start || end - start != CONTAINER_ID_LENGTH)
	{
		return false;
	}
	if(cgroup.find_first_not_of(CONTAINER_ID_ALPHABET, start) < end)
	{
		return false;
	}
	container_id = cgroup.substr(start, REPORTED_CONTAINER_ID_LENGTH);
	return true;
}

bool match_container_id(const std::string &cgroup, const cgroup_layout *layout,
                        std::string &container_id)
{
	for(; layout->prefix != nullptr && layout->suffix != nullptr; ++layout)
	{
		if(match_one_container_id(cgroup, layout->prefix, layout->suffix, container_id))
		{
			return true;
		}
	}
	return false;
}

bool matches_runc_cgroups(const trovi_threadinfo *tinfo, const cgroup_layout *layout,
                          std::string &container_id, std::string &matching_cgroup)
{
	for(const auto &entry : tinfo->m_cgroups)
	{
		if(match_container_id(entry.second, layout, container_id))
		{
			matching_cgroup = entry.second;
			return true;
		}
	}
	return false;
}

named_runtime runtime_named_by(const trovi_threadinfo *tinfo)
{
	const std::pair<const cgroup_layout *, named_runtime> named[] = {
	    {c_docker_named, named_runtime::docker},
	    {c_podman_named, named_runtime::podman},
	    {c_cri_named, named_runtime::cri},
	};
	std::string id;
	for(const auto &cgroup : tinfo->m_cgroups)
	{
		for(const auto &layouts : named)
		{
			if(match_container_id(cgroup.second, layouts.first, id))
			{
				return layouts.second;
			}
		}
	}
	return named_runtime::none;
}
} // namespace runc
} // namespace libtrovi
