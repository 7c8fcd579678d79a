#pragma once

#include "fd/trovi_fdinfo_fwd.h"
#include "fd/trovi_partial_transaction.h"
#include "features/feature_base.h"

#include <cstdint>

class port_list_config;
class record_context;
class trovi_connection;
class trovi_evt;

/**
 * Gives every accounted IPv4 socket a partial transaction, recognises the
 * application protocol from its first bytes, attaches the protocol's parser
 * and hands the data to the transaction.
 */
class protocol_manager : public feature_base
{
public:
	/** Direction switches after which an unclassified socket is no longer examined. */
	static constexpr uint32_t MAX_DETECTION_SWITCHES = 8;

	/** "known_ports": server ports taken as plain IP, and the only ports TLS is recognised on.
	 */
	static port_list_config c_known_ports;

	static protocol_manager &instance() { return s_protocol_manager; }

	/** One read (or close) or write of io_len bytes, of which len were captured. */
	static void protocol_event_received(trovi_evt *evt, int64_t fd, trovi_fdinfo_t *fdinfo,
	                                    const char *data, uint32_t io_len, uint32_t len,
	                                    trovi_connection *connection,
	                                    trovi_partial_transaction::direction dir,
	                                    record_context *analyzer);

	/** The transaction type of the data; installs the matching parser in the transaction. */
	static trovi_partial_transaction::type
	detect_proto(trovi_evt *evt, trovi_partial_transaction *trinfo,
	             trovi_partial_transaction::direction dir, const uint8_t *buf, uint32_t buflen);

private:
	protocol_manager();
	static protocol_manager s_protocol_manager;
};
