/*
 * Recognises MongoDB by the little-endian operation code at offset 12 of the message header,
 * keeping nothing between calls.
 */
#include "protocols/protocol_mongodb.h"

#include "protocols/protocol_words.h"

#include <common.pb.h>

protocol_mongodb protocol_mongodb::s_protocol_mongodb;

protocol_mongodb::protocol_mongodb()
    : feature_base(MONGODB_STATS, &tavrixproto::feature_status::set_mongodb_stats_enabled,
                   {PROTOCOL_STATS})
{
}

bool protocol_mongodb::is_protocol(trovi_evt *, trovi_partial_transaction *,
                                   trovi_partial_transaction::direction, const uint8_t *buf,
                                   uint32_t buflen, uint16_t) const
{
	// The header takes 16 bytes, so the code in bytes 12 to 15 lies inside the data.
	if(!get_enabled() || buflen < 16)
	{
		return false;
	}
	const uint32_t opcode = protocol_words::read_le32(buf + 12);
	return opcode == 1 || (opcode >= 2001 && opcode <= 2007);
}
