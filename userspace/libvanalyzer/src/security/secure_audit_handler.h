#pragma once

#include "security/schema_types.h"

#include <cstdint>

/** Where the activity audit hands each report. Never deleted through this interface. */
class secure_audit_handler
{
public:
	/** Queues the report for the collector; the caller keeps ownership. */
	virtual void secure_audit_data_ready(uint64_t ts_ns, const secure::Audit *audit) = 0;

protected:
	~secure_audit_handler() = default;
};
