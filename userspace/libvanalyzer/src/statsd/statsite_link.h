// The analyzer's link to the statsite helper: the channel its statsd writes
// go through, the statsd emitter that reads statsite's output into the
// sample, the forwarder's container-list queue, and the agent's own statsd
// lines, kept by metric name until each flush sends them again as the
// agent's container's. Owned by the analyzer core, which hands out the emitter
// to the components that write its metrics; the capture thread writes through
// it, and the cache of the agent's lines may be filled from any thread.
#pragma once

#include "statsd/compliance_statsd_destination.h"
#include "thread_safe_container/guarded_cache.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

class metric_limits;
class posix_queue;
class statsite_proxy;
class trovi;
namespace libvanalyzer
{
class statsd_emitter;
}

class statsite_link final : public tvagent::compliance_statsd_destination
{
public:
	/** inspector (may be null) finds the agent's own thread record. */
	explicit statsite_link(trovi *inspector);
	~statsite_link();
	statsite_link(const statsite_link &) = delete;
	statsite_link &operator=(const statsite_link &) = delete;

	/**
	 * first: statsite's input, second: its output; the emitter then reads
	 * statsite under the metric limits. With forwarder, opens the
	 * forwarder's queue of that name.
	 */
	void set_statsd_iofds(const std::pair<FILE *, FILE *> &iofds, bool forwarder,
	                      const std::string &forwarder_queue, long forwarder_queue_msg_size,
	                      const std::shared_ptr<metric_limits> &limits);
	const std::shared_ptr<statsite_proxy> &proxy() const { return m_statsite_proxy; }
	bool has_statsite_proxy() const { return m_statsite_proxy != nullptr; }
	/** A null emitter until statsite is set up. */
	const std::shared_ptr<libvanalyzer::statsd_emitter> &statsd_emitter() const
	{
		return m_statsd_emitter;
	}
	/** The forwarder's queue; null without a forwarder. */
	posix_queue *forwarder_queue() const { return m_statsite_forwarder_queue.get(); }

	/**
	 * A statsd write seen by the descriptor listener: a container's goes with
	 * its prefix; the host's loopback writes only when so configured.
	 */
	void inject_statsd_metric(const std::string &container_id, bool loopback, const char *data,
	                          uint32_t len);
	/** Keeps the first line of each metric name. */
	void add_to_agent_statsd_cache(const std::string &line);
	/** The compliance results' lines, kept as the agent's own. */
	void send_compliance_statsd(
	    const google::protobuf::RepeatedPtrField<std::string> &statsd_lines) override;
	/** Sends every kept line again, as the agent's container's; nothing without statsite. */
	void inject_cached_agent_statsd_metrics();
	/** The container of the agent's own process; empty on the host. */
	const std::string &get_agent_container_id();

private:
	friend class trovi_analyzer_test_access;

	trovi *m_inspector;
	std::shared_ptr<statsite_proxy> m_statsite_proxy;
	std::shared_ptr<libvanalyzer::statsd_emitter> m_statsd_emitter;
	bool m_statsd_capture_localhost = false;
	bool m_use_statsite_forwarder = false;
	std::unique_ptr<posix_queue> m_statsite_forwarder_queue;
	// The agent's own statsd lines by metric name; written from any thread.
	thread_safe_container::guarded_cache<std::string, std::string> m_agent_statsd_cache;
	// Looked up until found, then kept.
	std::string m_agent_container_id;
};
