/*
 * Splits a nanosecond stamp into whole seconds and a remainder, lets the C library work out the
 * calendar date, and prints the remainder as nine digits. Local rendering shifts the seconds by
 * gmt2local() first and then formats them as if they were UTC; the ISO functions stay in UTC
 * throughout.
 */
#include "utils/trovi_time_text.h"

#include "platform/trovi_platform.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
constexpr uint64_t NS_PER_S = 1000000000ULL;

time_t now_seconds()
{
	return static_cast<time_t>(libtrovi::get_platform()->realtime_ns() / NS_PER_S);
}
} // namespace

int32_t gmt2local(time_t t)
{
	if(t == 0)
	{
		t = now_seconds();
	}
	struct tm utc;
	struct tm local;
	if(gmtime_r(&t, &utc) == nullptr || localtime_r(&t, &local) == nullptr)
	{
		return 0;
	}
	// The clock difference alone is off when the two dates differ, so whole days are added: 23:30
	// UTC against 01:30 local gives -79200, and one day more makes it 7200.
	int32_t offset = (local.tm_min - utc.tm_min) * 60 + (local.tm_hour - utc.tm_hour) * 60 * 60;
	// Across New Year tm_yday jumps between 0 and 364 or 365, so the year difference, 1 or -1,
	// stands for the day.
	const int32_t days = local.tm_year != utc.tm_year ? local.tm_year - utc.tm_year
	                                                  : local.tm_yday - utc.tm_yday;
	return offset + days * 24 * 60 * 60;
}

namespace trovi_utils
{
void ts_to_string(uint64_t ts, std::string *res, bool date, bool ns)
{
	const int64_t seconds = static_cast<int64_t>(ts / NS_PER_S) + gmt2local(0);
	// Stays within 0 to 86399 even for negative seconds: stamp 0 at an offset of -3600 gives
	// 82800, shown as 23:00:00.
	const int64_t second_of_day = ((seconds % 86400) + 86400) % 86400;
	char buf[64];
	res->clear();
	if(date)
	{
		const time_t day = static_cast<time_t>(seconds);
		struct tm tm;
		if(gmtime_r(&day, &tm) == nullptr)
		{
			*res += "<date error> ";
		}
		else
		{
			snprintf(buf, sizeof(buf), "%04d-%02d-%02d ", tm.tm_year + 1900,
			         tm.tm_mon + 1, tm.tm_mday);
			*res += buf;
		}
	}
	const int hours = static_cast<int>(second_of_day / 3600);
	const int minutes = static_cast<int>(second_of_day % 3600 / 60);
	const int secs = static_cast<int>(second_of_day % 60);
	if(ns)
	{
		snprintf(buf, sizeof(buf), "%02d:%02d:%02d.%09u", hours, minutes, secs,
		         static_cast<unsigned>(ts % NS_PER_S));
	}
	else
	{
		snprintf(buf, sizeof(buf), "%02d:%02d:%02d", hours, minutes, secs);
	}
	*res += buf;
}

void ts_to_iso_8601(uint64_t ts, std::string *res)
{
	static const char FALLBACK[] = "YYYY-MM-DDTHH:MM:SS-0000";
	const time_t seconds = static_cast<time_t>(ts / NS_PER_S);
	struct tm tm;
	char date[64];
	char zone[16];
	char fraction[16];
	if(gmtime_r(&seconds, &tm) == nullptr || strftime(date, sizeof(date), "%FT%T", &tm) == 0 ||
	   snprintf(fraction, sizeof(fraction), ".%09u", static_cast<unsigned>(ts % NS_PER_S)) <=
	       0 ||
	   strftime(zone, sizeof(zone), "%z", &tm) == 0)
	{
		*res = FALLBACK;
		return;
	}
	*res = std::string(date) + fraction + zone;
}

bool parse_iso_8601_utc_string(const std::string &s, uint64_t &ns)
{
	struct tm tm;
	memset(&tm, 0, sizeof(tm));
	// Stops after the last colon and leaves the seconds to sscanf, because %S of strptime takes no
	// fraction.
	const char *rest = strptime(s.c_str(), "%Y-%m-%dT%H:%M:", &tm);
	if(rest == nullptr || *rest == '\0')
	{
		return false;
	}
	// timegm reads the fields as UTC whatever the host's zone; mktime would apply the local
	// offset.
	const uint64_t minute_ns = static_cast<uint64_t>(timegm(&tm)) * NS_PER_S;
	double seconds = 0;
	if(sscanf(rest, "%lfZ", &seconds) < 1)
	{
		return false;
	}
	ns = minute_ns + static_cast<uint64_t>(std::llround(seconds * NS_PER_S));
	return true;
}
} // namespace trovi_utils
