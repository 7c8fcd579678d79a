#pragma once

#include "security/schema_types.h"

#include <cstdint>

/** Where the analyzer hands each audit-tap batch. Never deleted through this interface. */
class audit_tap_handler
{
public:
	/** Queues the batch for the collector; the caller keeps ownership. */
	virtual void audit_tap_data_ready(uint64_t ts_ns, const tap::AuditLog *audit_log) = 0;

protected:
	~audit_tap_handler() = default;
};
