// Time stamps as text and back: local-time rendering of event times, ISO
// 8601 in UTC, and the host's UTC offset. They use the C library's time-zone
// state, so they belong to the event-processing thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

/**
 * The host's offset of local time from UTC, in seconds, at time t (seconds
 * since the epoch; 0 means now).
 */
int32_t gmt2local(time_t t);

namespace trovi_utils
{
/**
 * Local-time text of a nanosecond time stamp, shifted by the UTC offset of
 * the moment of the call: with date "YYYY-MM-DD " ("<date error> " when the
 * day cannot be converted) first, then "HH:MM:SS", with ns ".nnnnnnnnn" after.
 */
void ts_to_string(uint64_t ts, std::string *res, bool date, bool ns);
/**
 * UTC as "%FT%T.nnnnnnnnn+0000"; "YYYY-MM-DDTHH:MM:SS-0000" when a step fails.
 */
void ts_to_iso_8601(uint64_t ts, std::string *res);
/**
 * "YYYY-MM-DDTHH:MM:" then seconds with an optional fraction and an optional
 * "Z", as nanoseconds since the epoch; false without the seconds.
 */
bool parse_iso_8601_utc_string(const std::string &s, uint64_t &ns);
} // namespace trovi_utils
