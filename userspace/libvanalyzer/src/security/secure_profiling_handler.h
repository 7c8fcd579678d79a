#pragma once

#include "security/schema_types.h"

#include <cstdint>

/** Where the baseliner hands the process fingerprints. Never deleted through this interface. */
class secure_profiling_handler
{
public:
	/** Queues the fingerprints for the collector; the caller keeps ownership. */
	virtual void
	secure_profiling_data_ready(uint64_t ts_ns,
	                            const secure::profiling::fingerprint *fingerprint) = 0;

protected:
	~secure_profiling_handler() = default;
};
