#pragma once

#include "config/type_config.h"
#include "features/feature_base.h"
#include "protocols/protocol_base.h"

/** "http.url_table_size": URLs one protocol state admits per side; 0 turns URL tables off. */
extern type_config<unsigned int> c_http_url_table_size;

/** HTTP: a request method or a status line at the start of the data, on any port. */
class protocol_http : public protocol_base, public feature_base
{
public:
	static protocol_http &instance() { return s_protocol_http; }

	bool is_protocol(trovi_evt *evt, trovi_partial_transaction *trinfo,
	                 trovi_partial_transaction::direction dir, const uint8_t *buf,
	                 uint32_t buflen, uint16_t serverport) const override;

private:
	protocol_http();
	static protocol_http s_protocol_http;
};
