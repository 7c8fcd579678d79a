// Which mounted file systems the mount reader reports and how many per
// listing: ordered include/exclude rules of three glob patterns each (mount
// source, file-system type, mount point), first match wins, and a count the
// reader raises per reported file system. Held through a shared pointer by
// one thread of one process at a time.
#pragma once

#include "limits/user_configured_filter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class mount_points_limits
{
public:
	using sptr_t = std::shared_ptr<mount_points_limits>;

	/** Keeps the rules of exactly three '|'-separated patterns, warning once per other rule. */
	mount_points_limits(const std::vector<user_configured_filter> &filters, uint32_t limit);

	/** The first rule matching all three decides; no matching rule allows. */
	bool allow(const std::string &device, const std::string &type,
	           const std::string &dir) const;

	void reset() { m_current_size = 0; }
	void increase() { ++m_current_size; }
	bool limit_is_reached() const { return m_current_size >= m_limit_size; }
	void log_if_max_mount_limit_reached() const;

	const std::vector<user_configured_filter> &filters() const { return m_filters; }
	uint32_t limit_size() const { return m_limit_size; }
	uint32_t current_size() const { return m_current_size; }

private:
	std::vector<user_configured_filter> m_filters;
	uint32_t m_limit_size;
	uint32_t m_current_size = 0;
};
