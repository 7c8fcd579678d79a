/*
 * Recognises PostgreSQL on port 5432 from the present data alone, without touching the
 * transaction.
 */
#include "protocols/protocol_postgres.h"

#include "protocols/protocol_words.h"

#include <common.pb.h>

protocol_postgres protocol_postgres::s_protocol_postgres;

protocol_postgres::protocol_postgres()
    : feature_base(POSTGRES_STATS, &tavrixproto::feature_status::set_postgres_stats_enabled,
                   {PROTOCOL_STATS})
{
}

bool protocol_postgres::is_protocol(trovi_evt *, trovi_partial_transaction *,
                                    trovi_partial_transaction::direction, const uint8_t *buf,
                                    uint32_t buflen, uint16_t serverport) const
{
	if(!get_enabled() || serverport != 5432 || buflen < 6)
	{
		return false;
	}
	// Every word is compared only when it lies wholly inside the data.
	if(buf[0] == 'Q' || buf[0] == 'P')
	{
		// The text follows a type byte and a 4-byte length; a parse message has its statement name
		// before it, taken here as empty, one zero byte.
		const uint32_t statement = buf[0] == 'Q' ? 5 : 6;
		return buflen >= statement + 4 &&
		       protocol_words::is_sql_statement_word(buf + statement);
	}
	if(buflen >= 8 && buf[4] == 0 && buf[5] == 3 && buf[6] == 0 && buf[7] == 0)
	{
		return true;
	}
	// Plain text starting with E fails, since its next four characters read as a far larger
	// number.
	return buf[0] == 'E' && protocol_words::read_be32(buf + 1) < 2000;
}
