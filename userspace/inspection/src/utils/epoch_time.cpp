#include "utils/epoch_time.h"

#include <ctime>

uint64_t get_epoch_utc_seconds_now()
{
	// Through a UTC broken-down time and back, as the other epoch helpers do.
	const time_t now = time(nullptr);
	struct tm utc;
	gmtime_r(&now, &utc);
	return static_cast<uint64_t>(timegm(&utc));
}
