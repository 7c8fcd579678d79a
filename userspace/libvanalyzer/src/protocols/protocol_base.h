// A detector of one application protocol from the first bytes a socket
// carries. Detectors are static singletons, never deleted through this base.
#pragma once

#include "fd/trovi_partial_transaction.h"

#include <cstdint>

class trovi_evt;

class protocol_base
{
public:
	/** True when the data belongs to the detector's protocol; false while its feature is off.
	 */
	virtual bool is_protocol(trovi_evt *evt, trovi_partial_transaction *trinfo,
	                         trovi_partial_transaction::direction dir, const uint8_t *buf,
	                         uint32_t buflen, uint16_t serverport) const = 0;

protected:
	protocol_base() = default;
	~protocol_base() = default;
};
