// Handlers an analyzer is built with, for benchmarks that measure the
// analyzer and not what the security messages would cost downstream.
#pragma once

#include "security/audit_tap_handler.h"
#include "security/secure_profiling_handler.h"

namespace tvx_bench
{
class null_tap_handler : public audit_tap_handler
{
public:
	void audit_tap_data_ready(uint64_t, const tap::AuditLog *) override {}
};

class null_profiling_handler : public secure_profiling_handler
{
public:
	void secure_profiling_data_ready(uint64_t, const secure::profiling::fingerprint *) override
	{
	}
};
} // namespace tvx_bench
