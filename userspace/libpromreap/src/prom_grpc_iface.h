#pragma once

#include "grpc/streaming_grpc_status.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace agent_promreap
{
class Config;
class ScrapeResult;
} // namespace agent_promreap

/**
 * The scrape client's two connections to the companion, handed in by the
 * owner. Both are polled without blocking; callbacks run only inside
 * process_queue, on the thread that polls.
 */
class prom_unarygrpc_iface
{
public:
	using done_cb = std::function<void(bool sent)>;

	virtual ~prom_unarygrpc_iface() = default;

	/**
	 * Starts one ApplyConfig call with config (an empty pointer sends an
	 * empty configuration); true when the call was started.
	 */
	virtual bool send_config(uint64_t boot_ts, std::shared_ptr<agent_promreap::Config> config,
	                         done_cb callback) = 0;
	/** Drops the call; the next send_config starts afresh. */
	virtual void reset() = 0;
	virtual void process_queue() = 0;
};

class prom_streamgrpc_iface
{
public:
	/** Status OK with a result the callee may take, else ERROR or SHUTDOWN. */
	using result_cb =
	    std::function<void(streaming_grpc::Status, agent_promreap::ScrapeResult &)>;

	virtual ~prom_streamgrpc_iface() = default;

	/** Starts the GetData stream. */
	virtual void start_stream_connection(uint64_t boot_ts, result_cb callback) = 0;
	virtual bool started() = 0;
	/** Ends the stream without a callback; started is false afterwards. */
	virtual void reset() = 0;
	virtual void process_queue() = 0;
};
