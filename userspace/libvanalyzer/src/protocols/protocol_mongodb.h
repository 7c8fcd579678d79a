#pragma once

#include "features/feature_base.h"
#include "protocols/protocol_base.h"

/** MongoDB: a wire message header whose operation code is a reply or a request, on any port. */
class protocol_mongodb : public protocol_base, public feature_base
{
public:
	static protocol_mongodb &instance() { return s_protocol_mongodb; }

	bool is_protocol(trovi_evt *evt, trovi_partial_transaction *trinfo,
	                 trovi_partial_transaction::direction dir, const uint8_t *buf,
	                 uint32_t buflen, uint16_t serverport) const override;

private:
	protocol_mongodb();
	static protocol_mongodb s_protocol_mongodb;
};
