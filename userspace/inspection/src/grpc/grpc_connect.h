#pragma once

#include "grpc/grpc_channel_registry.h"
#include "logger/trovi_logger.h"

#include <grpcpp/channel.h>

#include <cstdint>
#include <memory>
#include <string>

namespace libtrovi
{
/**
 * A stub on the shared channel of target once the channel is ready, or
 * null when it is not ready within limit_ms. Blocks the caller up to the
 * limit.
 */
template <typename stub_t>
std::shared_ptr<stub_t> grpc_connect(const std::string &target, int64_t limit_ms,
                                     const grpc::ChannelArguments *args = nullptr)
{
	g_logger.log("CONNECTING TO SOCKET " + target, trovi_logger::SEV_DEBUG);
	std::shared_ptr<grpc::Channel> channel = grpc_channel_registry::get_channel(target, args);
	gpr_timespec deadline = gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
	                                     gpr_time_from_millis(limit_ms, GPR_TIMESPAN));
	while(true)
	{
		grpc_connectivity_state state = channel->GetState(true);
		if(state == GRPC_CHANNEL_READY)
		{
			g_logger.log("Connected to " + target, trovi_logger::SEV_INFO);
			return std::make_shared<stub_t>(channel);
		}
		if(!channel->WaitForStateChange(state, deadline))
		{
			g_logger.log("Failed to connect to " + target, trovi_logger::SEV_WARNING);
			return nullptr;
		}
	}
}
} // namespace libtrovi
