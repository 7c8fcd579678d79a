// Deadlines of gRPC calls, from the wall clock of the trovi system-call
// table so that tests can move it.
#pragma once

#include <cstdint>

namespace grpc
{
class ClientContext;
}

namespace libtrovi
{
/** Gives ctx a deadline ms milliseconds from now. */
void set_grpc_deadline(grpc::ClientContext &ctx, int64_t ms);
} // namespace libtrovi
