#include "utils/epoch_time.h"

#include "platform/trovi_platform.h"
#include "trovi_exception.h"

#include <cstring>
#include <ctime>

uint64_t get_epoch_utc_seconds_now()
{
	// Through a UTC broken-down time and back, as the other epoch helpers do.
	const time_t now =
	    static_cast<time_t>(libtrovi::get_platform()->realtime_ns() / 1000000000ULL);
	struct tm utc;
	gmtime_r(&now, &utc);
	return static_cast<uint64_t>(timegm(&utc));
}

uint64_t get_epoch_utc_seconds(const std::string &time, const std::string &format)
{
	if(time.empty() || format.empty())
	{
		throw trovi_exception("get_epoch_utc_seconds(): empty time or format string.");
	}
	struct tm tm;
	memset(&tm, 0, sizeof(tm));
	// A partial parse is not reported: what was read stands.
	strptime(time.c_str(), format.c_str(), &tm);
	return static_cast<uint64_t>(timegm(&tm));
}
