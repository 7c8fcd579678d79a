#pragma once

#include "security/schema_types.h"

#include <cstdint>

/**
 * Where the network-topology summary hands each report. Never deleted
 * through this interface.
 */
class secure_netsec_handler
{
public:
	/** Queues the summary for the collector; the caller keeps ownership. */
	virtual void secure_netsec_data_ready(uint64_t ts_ns,
	                                      const secure::K8SCommunicationSummary *summary) = 0;

protected:
	~secure_netsec_handler() = default;
};
