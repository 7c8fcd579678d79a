#include "utils/epoch_time.h"

#include "platform/trovi_platform.h"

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
