#pragma once

#include "features/feature_base.h"
#include "protocols/protocol_base.h"

/**
 * MySQL on port 3306: a packet that covers the data exactly, or a query
 * command whose statement starts with a known word. Judges the bytes kept
 * from earlier client writes together with the new ones.
 */
class protocol_mysql : public protocol_base, public feature_base
{
public:
	/** Bytes kept for judging: the length test cannot match beyond 65,539. */
	static constexpr uint32_t MAX_DETECTION_BYTES = 65540;

	static protocol_mysql &instance() { return s_protocol_mysql; }

	bool is_protocol(trovi_evt *evt, trovi_partial_transaction *trinfo,
	                 trovi_partial_transaction::direction dir, const uint8_t *buf,
	                 uint32_t buflen, uint16_t serverport) const override;

	/** Appends data to the kept bytes in the transaction's direction, up to the cap. */
	static void keep_bytes(trovi_partial_transaction *trinfo,
	                       trovi_partial_transaction::direction dir, const uint8_t *buf,
	                       uint32_t buflen);

private:
	protocol_mysql();
	static protocol_mysql s_protocol_mysql;
};
