/*
 * Decides by user rules which mounts are reported. A rule joins patterns for device, type and
 * directory with '|'; the constructor drops rules of another shape, and allow() takes the first
 * rule that matches on all three.
 */
#include "mounted_fs/mount_points_limits.h"

#include "logging/log_sink.h"
#include "utils/trovi_strings.h"

#include <fnmatch.h>

namespace
{
const log_sink s_log_sink(__FILE__, "");

constexpr size_t PATTERNS_PER_RULE = 3;
} // namespace

mount_points_limits::mount_points_limits(const std::vector<user_configured_filter> &filters,
                                         uint32_t limit)
    : m_limit_size(limit)
{
	for(const user_configured_filter &filter : filters)
	{
		if(trovi_split(filter.pattern, '|').size() != PATTERNS_PER_RULE)
		{
			s_log_sink.log(Poco::Message::PRIO_WARNING, __LINE__,
			               "Mount points limits: exactly three patterns are required.");
			continue;
		}
		m_filters.push_back(filter);
	}
}

bool mount_points_limits::allow(const std::string &device, const std::string &type,
                                const std::string &dir) const
{
	for(const user_configured_filter &filter : m_filters)
	{
		// Indexes 0 to 2 exist because the constructor kept just rules that split into three.
		const std::vector<std::string> patterns = trovi_split(filter.pattern, '|');
		// The flags lack FNM_PATHNAME, so '*' also matches slashes: /run* covers /run/lock.
		if(fnmatch(patterns[0].c_str(), device.c_str(), FNM_EXTMATCH) == 0 &&
		   fnmatch(patterns[1].c_str(), type.c_str(), FNM_EXTMATCH) == 0 &&
		   fnmatch(patterns[2].c_str(), dir.c_str(), FNM_EXTMATCH) == 0)
		{
			return filter.included;
		}
	}
	// A mount that no rule matches is allowed, as is every mount when there are no rules.
	return true;
}

void mount_points_limits::log_if_max_mount_limit_reached() const
{
	if(limit_is_reached() && s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__,
		               "Max mount points limit reached.");
	}
}
