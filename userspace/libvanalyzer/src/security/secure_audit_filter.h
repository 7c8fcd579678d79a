#pragma once

#include "config/type_config.h"
#include "security/flush_gate.h"

#include <Poco/LRUCache.h>

#include <cstdint>
#include <memory>
#include <string>

namespace audit_cache
{
/** An LRU cache of counts by key; Get reads a count, 0 when absent, and makes the key recent. */
class AuditFilterLRUCache : public Poco::LRUCache<std::string, int>
{
public:
	explicit AuditFilterLRUCache(long size) : Poco::LRUCache<std::string, int>(size) {}

	int Get(const std::string &key)
	{
		Poco::SharedPtr<int> count = get(key);
		return count.isNull() ? 0 : *count;
	}
};
} // namespace audit_cache

/**
 * Keeps the activity audit from reporting the same activity over and over:
 * counts each command per window; a command seen more often than its
 * threshold is dropped and marks its process, whose connections and file
 * writes are then dropped too once the mark exceeds their thresholds. The
 * counts live in three bounded caches emptied when the counting window
 * ends; a second window paces the statistics log. Capture thread only.
 */
class secure_audit_filter
{
public:
	static type_config<bool> c_secure_audit_filter_enabled;
	static type_config<bool> c_secure_audit_filter_commands_enabled;
	static type_config<bool> c_secure_audit_filter_connections_enabled;
	static type_config<bool> c_secure_audit_filter_files_enabled;
	static type_config<int> c_secure_audit_filter_commands_threshold;
	static type_config<int> c_secure_audit_filter_connections_threshold;
	static type_config<int> c_secure_audit_filter_files_threshold;
	static type_config<int> c_secure_audit_filter_commands_max_lru;
	static type_config<int> c_secure_audit_filter_connections_max_lru;
	static type_config<int> c_secure_audit_filter_files_max_lru;
	static type_config<int> c_secure_audit_filter_sliding_window;
	static type_config<int> c_secure_audit_filter_stats_window;

	secure_audit_filter();

	/** True when the command is to be dropped; ts in ns. */
	bool discard_activity_audit_command(const std::string &container_id, const std::string &cwd,
	                                    const std::string &cmdline, const std::string &comm,
	                                    uint64_t pid, uint64_t ts);
	bool discard_activity_audit_connection(const std::string &container_id,
	                                       const std::string &comm, uint64_t pid, uint64_t ts);
	bool discard_activity_audit_file(const std::string &container_id, const std::string &comm,
	                                 uint64_t pid, uint64_t ts);

	static std::string cmd_to_key(const std::string &container_id, const std::string &cwd,
	                              const std::string &cmdline);
	static std::string conn_to_key(const std::string &container_id, const std::string &comm,
	                               uint64_t pid);
	static std::string file_to_key(const std::string &container_id, const std::string &comm,
	                               uint64_t pid);

	void change_window_on_interval(uint64_t ts);
	/** Starts a new counting window: the three caches empty. */
	void reset_lru();
	/** Logs the statistics of the window and zeroes them. */
	void print_reset_counters(uint64_t ts);

private:
	using cache = audit_cache::AuditFilterLRUCache;

	/** The size setting's value; below 1 (which the cache refuses) it becomes 1. */
	static long cache_size(const type_config<int> &setting);
	static void make_caches(std::unique_ptr<cache> &commands,
	                        std::unique_ptr<cache> &connections, std::unique_ptr<cache> &files);
	static bool discard_marked(cache &marks, const std::string &key, int threshold,
	                           uint32_t &seen, uint32_t &discarded);

	std::unique_ptr<cache> m_commands;
	std::unique_ptr<cache> m_connections;
	std::unique_ptr<cache> m_files;
	uint32_t m_commands_seen = 0;
	uint32_t m_connections_seen = 0;
	uint32_t m_files_seen = 0;
	uint32_t m_commands_discarded = 0;
	uint32_t m_connections_discarded = 0;
	uint32_t m_files_discarded = 0;
	flush_gate m_window;
	flush_gate m_stats_window;
};
