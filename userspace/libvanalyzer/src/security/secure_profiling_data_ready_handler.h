// Where the baseliner hands each finished fingerprint: the analyzer, which
// passes it on to the protocol side. The fingerprint stays the caller's.
#pragma once

#include <cstdint>

namespace secure
{
namespace profiling
{
class fingerprint;
}
} // namespace secure

class secure_profiling_data_ready_handler
{
public:
	virtual ~secure_profiling_data_ready_handler() = default;
	virtual void secure_profiling_data_ready(uint64_t ts,
	                                         const secure::profiling::fingerprint *fp) = 0;
};
