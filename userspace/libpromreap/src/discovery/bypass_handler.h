#pragma once

#include "discovery/prom_emitter.h"
#include "promreap_conf.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class prom_stats;
class scrape_pool;

namespace tavrixproto
{
class raw_prometheus_metrics;
} // namespace tavrixproto

/**
 * Sends the staged results of the targets that may bypass the metric
 * limits in standalone raw Prometheus messages, through its own queue and
 * emitter, after every result the scrape manager processes. Does nothing
 * until its owner has allowed it and given it a callback. No lock: the
 * scrape manager's thread alone drives it.
 */
class bypass_handler
{
public:
	using message_ptr = std::shared_ptr<tavrixproto::raw_prometheus_metrics>;
	using bypass_cb = std::function<void(message_ptr)>;

	bypass_handler(const promreap_conf &conf, std::shared_ptr<prom_stats> stats);

	void set_allow_bypass(bool allow) { m_allow_bypass = allow; }
	void set_bypass_cb(bypass_cb callback) { m_bypass_cb = std::move(callback); }

	/** ts: the analyzer's last flush time as published to the manager. */
	void handle(const std::map<std::string, scrape_pool> &jobs, uint64_t ts);
	void add(const std::map<std::string, scrape_pool> &jobs);
	prom_emitter::emitter_stats emit(const message_ptr &message);

private:
	std::shared_ptr<prom_emitter::result_queue> m_bypass_queue;
	std::shared_ptr<prom_emitter> m_emitter;
	std::shared_ptr<prom_stats> m_stats;
	promreap_conf m_conf;
	bool m_allow_bypass = false;
	bypass_cb m_bypass_cb;
	// 64 bits like the message's index: no wrap in any agent's life.
	uint64_t m_next_index = 1;
};
