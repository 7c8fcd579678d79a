#pragma once

#include "fd/trovi_protocol_parser.h"

#include <cstdint>

/**
 * TLS: only whether application data flowed each way; once it has, the
 * connection counts its transactions by direction switches alone.
 */
class trovi_tls_parser : public trovi_protocol_parser
{
public:
	/** Whether buf starts like a record header: a known content type, then version 3.x. */
	static bool is_record_header(const uint8_t *buf);

	msg_type should_parse(trovi_fdinfo_t *fdinfo, trovi_partial_transaction::direction dir,
	                      bool switched, const char *buf, uint32_t len) override;
	bool parse_request(const char *buf, uint32_t len) override;
	bool parse_response(const char *buf, uint32_t len) override;
	proto get_type() override { return PROTO_TLS; }
};
