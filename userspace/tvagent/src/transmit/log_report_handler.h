#pragma once

#include "protocol/protocol.h"

#include "security/schema_types.h"

#include <cstdint>
#include <memory>

/**
 * How the dirty-shutdown reporting gets its report serialised. The buffer is
 * returned to the caller, not queued. Never deleted through this interface.
 */
class log_report_handler
{
public:
	/** A DIRTY_SHUTDOWN_REPORT buffer, or an empty pointer when conversion fails. */
	virtual std::shared_ptr<serialized_buffer>
	handle_log_report(uint64_t ts_ns, const tavrixproto::dirty_shutdown_report &report) = 0;

protected:
	~log_report_handler() = default;
};
