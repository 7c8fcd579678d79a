/*
 * Decides whether data on port 3306 is MySQL, joining it to bytes kept in the transaction's
 * reassembly buffer. The detector appends only when that buffer already holds something; the first
 * bytes must come from an outside call to keep_bytes.
 */
#include "protocols/protocol_mysql.h"

#include "protocols/protocol_words.h"

#include <common.pb.h>

#include <algorithm>

protocol_mysql protocol_mysql::s_protocol_mysql;

protocol_mysql::protocol_mysql()
    : feature_base(MYSQL_STATS, &tavrixproto::feature_status::set_mysql_stats_enabled,
                   {PROTOCOL_STATS})
{
}

void protocol_mysql::keep_bytes(trovi_partial_transaction *trinfo,
                                trovi_partial_transaction::direction dir, const uint8_t *buf,
                                uint32_t buflen)
{
	// Another direction counts as an empty buffer. With 65,000 bytes kept in the same direction,
	// at most 540 more are copied.
	const uint32_t kept = dir == trinfo->m_direction ? trinfo->m_reassembly_buffer_len : 0;
	const uint32_t room = kept < MAX_DETECTION_BYTES ? MAX_DETECTION_BYTES - kept : 0;
	trinfo->copy_to_reassebly_storage(dir, reinterpret_cast<const char *>(buf),
	                                  std::min(buflen, room));
}

bool protocol_mysql::is_protocol(trovi_evt *, trovi_partial_transaction *trinfo,
                                 trovi_partial_transaction::direction, const uint8_t *buf,
                                 uint32_t buflen, uint16_t serverport) const
{
	if(!get_enabled() || serverport != 3306)
	{
		return false;
	}
	if(trinfo->m_reassembly_buffer_len != 0)
	{
		keep_bytes(trinfo, trinfo->m_direction, buf, buflen);
		buf = reinterpret_cast<const uint8_t *>(trinfo->m_reassembly_buffer);
		buflen = trinfo->m_reassembly_buffer_len;
	}
	if(buflen < 6)
	{
		return false;
	}
	// The length excludes the 4-byte header: 24 bytes of data need a length of 20, with a zero
	// high byte and sequence number.
	if(protocol_words::read_le16(buf) == buflen - 4 && buf[2] == 0 && buf[3] == 0)
	{
		return true;
	}
	if(buf[0] == 3)
	{
		return protocol_words::is_sql_statement_word(buf + 1);
	}
	// Behind a header the command is at 4, and the word ends at byte 8.
	return buflen >= 9 && buf[4] == 3 && protocol_words::is_sql_statement_word(buf + 5);
}
