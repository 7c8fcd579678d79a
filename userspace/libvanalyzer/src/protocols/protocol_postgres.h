#pragma once

#include "features/feature_base.h"
#include "protocols/protocol_base.h"

/** PostgreSQL on port 5432: a query, a parse, an execute or a start-up message. */
class protocol_postgres : public protocol_base, public feature_base
{
public:
	static protocol_postgres &instance() { return s_protocol_postgres; }

	bool is_protocol(trovi_evt *evt, trovi_partial_transaction *trinfo,
	                 trovi_partial_transaction::direction dir, const uint8_t *buf,
	                 uint32_t buflen, uint16_t serverport) const override;

private:
	protocol_postgres();
	static protocol_postgres s_protocol_postgres;
};
