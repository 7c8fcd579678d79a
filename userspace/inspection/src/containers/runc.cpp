/*
 * Finds container ids in a thread's cgroup paths by trying a table of prefix and suffix pairs on
 * each path. A path without a long enough run of hex digits is turned down first, so the string
 * searches run just for paths that can match. An engine passes its own table in, while the three
 * tables here tell which runtime a path names. No state is kept between calls.
 */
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
// For "/crio-" followed by an id and ".scope" the first pair measures 64 + 6 = 70 characters and
// fails, so the third pair takes it.
const cgroup_layout c_cri_named[] = {{"/crio-", ""},
                                     {"/cri-containerd-", ".scope"},
                                     {"/crio-", ".scope"},
                                     {":cri-containerd:", ""},
                                     {nullptr, nullptr}};

bool is_id_digit(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the path holds CONTAINER_ID_LENGTH id digits in a row, as every
// match does. Such a run covers one of every CONTAINER_ID_LENGTH-th position,
// so only those start a look at their run: a path shorter than an id costs
// nothing, and no character is read more than twice.
bool may_hold_id(std::string_view cgroup)
{
	// An id behind a leading "/docker/" fills positions 8 to 71: the probe at 63 hits it, start
	// walks back to 8 and end goes on to 72, which makes 64.
	for(size_t probe = CONTAINER_ID_LENGTH - 1; probe < cgroup.size();
	    probe += CONTAINER_ID_LENGTH)
	{
		if(!is_id_digit(cgroup[probe]))
		{
			continue;
		}
		size_t start = probe;
		while(start > 0 && is_id_digit(cgroup[start - 1]))
		{
			--start;
		}
		size_t end = probe + 1;
		while(end < cgroup.size() && is_id_digit(cgroup[end]))
		{
			++end;
		}
		if(end - start >= CONTAINER_ID_LENGTH)
		{
			return true;
		}
	}
	return false;
}
} // namespace

bool match_one_container_id(std::string_view cgroup, std::string_view prefix,
                            std::string_view suffix, std::string &container_id)
{
	const size_t prefix_pos = cgroup.rfind(prefix);
	if(prefix_pos == std::string_view::npos)
	{
		return false;
	}
	const size_t start = prefix_pos + prefix.size();
	const size_t end = suffix.empty() ? cgroup.size() : cgroup.rfind(suffix);
	// end < start is tested before the subtraction, which would wrap around for a suffix found
	// ahead of the id.
	if(end == std::string_view::npos || end < start || end - start != CONTAINER_ID_LENGTH)
	{
		return false;
	}
	// With a suffix the search stops at end or later; without one it gives npos, the largest
	// value. Neither is below end.
	if(cgroup.find_first_not_of(CONTAINER_ID_ALPHABET, start) < end)
	{
		return false;
	}
	container_id.assign(cgroup.data() + start, REPORTED_CONTAINER_ID_LENGTH);
	return true;
}

bool match_container_id(std::string_view cgroup, const cgroup_layout *layout,
                        std::string &container_id)
{
	if(!may_hold_id(cgroup))
	{
		return false;
	}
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
	// The order of the cgroups counts before that of the tables: the first path that names a
	// runtime decides.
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
