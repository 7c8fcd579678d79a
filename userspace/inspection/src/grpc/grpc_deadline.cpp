/*
 * Sets a call's absolute deadline from the platform clock plus a relative limit.
 */
#include "grpc/grpc_deadline.h"

#include "platform/trovi_platform.h"

#include <grpcpp/client_context.h>

#include <chrono>

void libtrovi::set_grpc_deadline(grpc::ClientContext &ctx, int64_t ms)
{
	// The cast is explicit because system_clock may tick coarser than nanoseconds.
	const std::chrono::system_clock::time_point now{
	    std::chrono::duration_cast<std::chrono::system_clock::duration>(
	        std::chrono::nanoseconds(get_platform()->realtime_ns()))};
	ctx.set_deadline(now + std::chrono::milliseconds(ms));
}
