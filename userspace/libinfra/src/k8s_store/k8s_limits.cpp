/*
 * Applies the tag filter to a group's two tag maps in place, asking the inherited allow() about
 * each tag name. Construction and build only pass this family's own log flags and settings to the
 * shared base.
 */
#include "k8s_store/k8s_limits.h"

#include "tavrix.pb.h"

#include <string>
#include <utility>

namespace
{
const uint64_t DEFAULT_EXPIRY_S = 86400;

// erase() returns the next entry, so the iterator is advanced by hand only when the tag is kept.
template <typename map_t> void purge(map_t &tags, k8s_limits &limits)
{
	std::string filter;
	for(auto it = tags.begin(); it != tags.end();)
	{
		if(limits.allow(it->first, filter, nullptr, ""))
		{
			++it;
		}
		else
		{
			it = tags.erase(it);
		}
	}
}
} // namespace

// No filters, a cache size of 0 and an expiry of 86400 seconds, one day.
k8s_limits::k8s_limits() : k8s_limits({}, 0, DEFAULT_EXPIRY_S) {}

k8s_limits::k8s_limits(std::vector<user_configured_filter> &&filters, uint32_t cache_size,
                       uint64_t expiry_s)
    : user_configured_limits(std::move(filters), "K8S", log_flags<k8s_limits>::m_log,
                             log_flags<k8s_limits>::m_enable_log, log_flags<k8s_limits>::m_last,
                             log_flags<k8s_limits>::m_running, cache_size, expiry_s)
{
}

k8s_limits::~k8s_limits() = default;

k8s_limits::sptr_t k8s_limits::build(std::vector<user_configured_filter> filters, bool log,
                                     uint32_t cache_size, uint64_t expiry_s)
{
	return build_family<k8s_limits>(std::move(filters), log, cache_size, expiry_s);
}

void k8s_limits::purge_tags(tavrixproto::container_group &cg)
{
	purge(*cg.mutable_tags(), *this);
	purge(*cg.mutable_internal_tags(), *this);
}
