// Event records built by the capture library's encoder, as a driver would
// hand them over, for binding to a trovi_evt.
#pragma once

#include "capture/morv_codes.h"
#include "events/morv_event.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <vector>

// A record of type with n parameters from the typed arguments (see
// morv_event_encode_params), time stamp and thread id set.
inline std::vector<uint8_t> encode_record(uint16_t type, uint64_t ts, uint64_t tid, uint32_t n, ...)
{
	std::vector<uint8_t> record(8192);
	char error[MORV_ERROR_BUF_LEN] = "";
	size_t encoded = 0;
	va_list args;
	va_start(args, n);
	const int rc = morv_event_encode_params_v(record.data(), record.size(), &encoded, error,
	                                          type, n, args);
	va_end(args);
	EXPECT_EQ(rc, MORV_SUCCESS) << error;
	record.resize(encoded);
	zek_evt_hdr *hdr = reinterpret_cast<zek_evt_hdr *>(record.data());
	morv_event_set_ts(hdr, ts);
	morv_event_set_tid(hdr, tid);
	return record;
}

// A record of type without parameters.
inline std::vector<uint8_t> bare_record(uint16_t type)
{
	return encode_record(type, 0, 0, 0);
}

inline zek_evt_hdr *as_header(std::vector<uint8_t> &record)
{
	return reinterpret_cast<zek_evt_hdr *>(record.data());
}
