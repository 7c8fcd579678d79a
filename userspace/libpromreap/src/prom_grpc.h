#pragma once

#include "prom_grpc_iface.h"

#include <deque>
#include <memory>
#include <string>
#include <utility>

namespace agent_promreap
{
class Empty;
} // namespace agent_promreap

namespace grpc
{
class Channel;
class CompletionQueue;
} // namespace grpc

/**
 * ApplyConfig over gRPC to the companion's address ("unix:" and a path, as
 * "promreap_address" holds it), one call at a time on a completion queue
 * of its own. A call is bounded by a deadline; while one runs, send_config
 * refuses another.
 */
class prom_unarygrpc : public prom_unarygrpc_iface
{
public:
	static constexpr int c_call_deadline_s = 10;

	explicit prom_unarygrpc(std::string address);
	~prom_unarygrpc() override;
	prom_unarygrpc(const prom_unarygrpc &) = delete;
	prom_unarygrpc &operator=(const prom_unarygrpc &) = delete;

	bool send_config(uint64_t boot_ts, std::shared_ptr<agent_promreap::Config> config,
	                 done_cb callback) override;
	void reset() override;
	void process_queue() override;

private:
	struct call;

	/** Waits for the outstanding call's completion without running its callback. */
	void drain();

	std::string m_address;
	std::shared_ptr<grpc::Channel> m_channel;
	std::unique_ptr<grpc::CompletionQueue> m_queue;
	std::unique_ptr<call> m_call;
};

/**
 * The GetData stream over gRPC. Results that gRPC completes while the
 * stream starts are held back to the next process_queue, so the callback
 * runs only there; process_queue handles a bounded number of completions.
 */
class prom_streamgrpc : public prom_streamgrpc_iface
{
public:
	static constexpr int c_max_events_per_poll = 100;

	explicit prom_streamgrpc(std::string address);
	~prom_streamgrpc() override;
	prom_streamgrpc(const prom_streamgrpc &) = delete;
	prom_streamgrpc &operator=(const prom_streamgrpc &) = delete;

	void start_stream_connection(uint64_t boot_ts, result_cb callback) override;
	bool started() override;
	void reset() override;
	void process_queue() override;

private:
	class client;

	void deliver(streaming_grpc::Status status, agent_promreap::ScrapeResult &result);

	std::string m_address;
	std::unique_ptr<client> m_client;
	result_cb m_callback;
	bool m_polling = false;
	std::deque<std::pair<streaming_grpc::Status, std::unique_ptr<agent_promreap::ScrapeResult>>>
	    m_held;
};
