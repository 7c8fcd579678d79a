// The MongoDB parser: the operation and collection of a query or get-more
// request and whether the reply reported a failure.
#pragma once

#include "fd/trovi_protocol_parser.h"
#include "protocols/parser_reassembly.h"
#include "protocols/parser_string_storage.h"

#include <cstdint>

class trovi_mongodb_parser : public trovi_protocol_parser
{
public:
	/** Command names of a query on "$cmd", their sizes with terminator and operations. */
	static const char *const commands[];
	static const uint32_t commands_sizes_map[];
	static const uint32_t commands_to_opcode[];
	static constexpr uint32_t commands_size = 11;

	trovi_mongodb_parser();

	/** By role; a direction switch opens a new message, a handled one offers nothing more. */
	msg_type should_parse(trovi_fdinfo_t *fdinfo, trovi_partial_transaction::direction dir,
	                      bool switched, const char *buf, uint32_t len) override;
	bool parse_request(const char *buf, uint32_t len) override;
	bool parse_response(const char *buf, uint32_t len) override;
	proto get_type() override { return PROTO_MONGODB; }

	/** Collection the request works on, or null. */
	const char *m_collection = nullptr;
	/** Not 0 when the reply reported a failure. */
	uint16_t m_error_code = 0;
	/** A mongodb_op_type value. */
	uint32_t m_opcode = 0;
	/** Operation code of the last request header. */
	int32_t m_wire_opcode = 0;

private:
	// A query (wire code 2004) of len bytes.
	void parse_query(const uint8_t *data, uint32_t len);
	// A "$cmd" query whose command name starts at cmd; false when no command matches.
	bool parse_command(const uint8_t *cmd, const uint8_t *end);
	// Copies up to the first NUL or end; throws copyexcept.
	const char *store_collection(const uint8_t *text, const uint8_t *end);

	parser_reassembly m_reassembly;
	bool m_complete = false;
	parser_string_storage m_storage;
};
