// The analyzer's environment-tracking settings, shared by the environment
// emitter and the audit tap; the blacklist lives here once for both and for
// the environment hashes of the thread records.
#pragma once

#include "settings/env_pattern.h"

#include <cstdint>
#include <memory>
#include <string>

struct env_hash_config
{
	using pattern_list = env_pattern_list;

	/** Adds a pattern; throws Poco::RegularExpressionException when it is invalid. */
	void add_environment_blacklist(const std::string &pattern);
	/** The patterns, an empty list while none was added. */
	const pattern_list &get_environment_blacklist() const;

	uint32_t m_envs_per_flush = 0;
	uint64_t m_max_env_size = 8192;
	std::shared_ptr<pattern_list> m_env_blacklist;
	uint64_t m_env_hash_ttl = 86400ULL * 1000000000ULL;
	bool m_send_metrics = false;
	bool m_send_audit_tap = false;
	/** Refresh a process's digest when it is needed and not valid yet. */
	bool m_track_environment = false;
};
