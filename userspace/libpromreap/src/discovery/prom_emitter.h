#pragma once

#include "discovery/prom_emit_queue.h"
#include "discovery/prom_protobuf.h"
#include "promreap_conf.h"
#include "thread_safe_container/blocking_queue.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class prom_stats;

namespace tavrixproto
{
class metrics;
} // namespace tavrixproto

/**
 * The last stage of discovered scraping: drains the staged results into a
 * cache of every target's latest state, writes the cached targets into the
 * outgoing message in priority order (or, in emit-all mode, in the order
 * they arrived, resuming where the limit stopped the last emission),
 * records per-target statistics and expires targets that stop reporting.
 * No lock: one thread drives it.
 */
class prom_emitter
{
public:
	using result_ptr = std::shared_ptr<prom_protobuf>;
	using result_queue = thread_safe_container::blocking_queue<result_ptr>;
	using key_t = std::pair<std::string, std::string>;

	struct emitter_stats
	{
		uint32_t sent = 0;
		uint32_t total = 0;
	};

	prom_emitter(const promreap_conf &conf, std::function<int()> flush_interval,
	             std::shared_ptr<result_queue> queue, std::shared_ptr<prom_stats> stats);

	/**
	 * The per-flush entry (metrics, app_info, prometheus_info): applies the
	 * ten-second flush rule, then emits within the Prometheus limit.
	 */
	template <typename T> emitter_stats to_protobuf(T *message, uint64_t ts);
	/** Drains, writes within remaining (lowered by what is written), expires. */
	template <typename T> emitter_stats emit(T *message, uint32_t &remaining);
	/** A new metrics message with the samples and their sent and total counters. */
	std::shared_ptr<tavrixproto::metrics> metrics_request_callback();
	/** Whether the caller sets this flush's Prometheus counters. */
	bool emit_counters() const;

	void update_protobuf_cache(result_ptr &cached, result_ptr fresh);
	void delete_job_from_priority_map(const std::string &url, const std::string &job_name,
	                                  int32_t priority);

private:
	std::vector<std::pair<size_t, key_t>> drain();
	template <typename T>
	void emit_entry(const key_t &key, const result_ptr &entry, T *message, uint32_t &remaining,
	                emitter_stats &result);
	template <typename T>
	void emit_all(T *message, uint32_t &remaining, emitter_stats &result,
	              std::vector<std::pair<size_t, key_t>> &arrived);
	template <typename T>
	void emit_by_priority(T *message, uint32_t &remaining, emitter_stats &result);
	void expire();

	std::map<key_t, result_ptr> m_cache;
	std::shared_ptr<result_queue> m_result_queue;
	std::shared_ptr<prom_stats> m_stats;
	promreap_conf m_conf;
	std::function<int()> m_flush_interval;
	uint64_t m_last_ts = 0;
	bool m_emit_counters = true;
	std::map<int32_t, std::list<key_t>> m_priority_map;
	std::shared_ptr<prom_emit_queue> m_emit_queue;
};
