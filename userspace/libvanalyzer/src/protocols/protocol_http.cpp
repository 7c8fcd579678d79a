#include "protocols/protocol_http.h"

#include <common.pb.h>

#include <cstring>

type_config<unsigned int>
    c_http_url_table_size(1024, "Maximum number of URLs tracked for each protocol state", "http",
                          "url_table_size", "");

protocol_http protocol_http::s_protocol_http;

protocol_http::protocol_http()
    : feature_base(HTTP_STATS, &tavrixproto::feature_status::set_http_stats_enabled,
                   {PROTOCOL_STATS})
{
}

bool protocol_http::is_protocol(trovi_evt *, trovi_partial_transaction *,
                                trovi_partial_transaction::direction, const uint8_t *buf,
                                uint32_t buflen, uint16_t) const
{
	if(!get_enabled() || buflen < 4)
	{
		return false;
	}
	static const char *const starts[] = {"GET ", "POST", "PUT ", "DELE",
	                                     "TRAC", "CONN", "OPTI", "HEAD"};
	for(const char *start : starts)
	{
		if(memcmp(buf, start, 4) == 0)
		{
			return true;
		}
	}
	return buflen >= 5 && memcmp(buf, "HTTP", 4) == 0 && buf[4] == '/';
}
