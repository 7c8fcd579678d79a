// A capture record encoded from raw parameter values by the capture
// library's encoder (n values in table order, passed as the encoder reads
// them), with its time stamp and thread id; an encoding error fails the test.
#pragma once

#include "capture/morv_codes.h"
#include "events/morv_event.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> encode(uint16_t type, uint64_t ts, uint64_t tid, uint32_t n, ...)
{
	std::vector<uint8_t> record(4096);
	char error[MORV_ERROR_BUF_LEN] = "";
	size_t size = 0;
	va_list args;
	va_start(args, n);
	EXPECT_EQ(
	    morv_event_encode_params_v(record.data(), record.size(), &size, error, type, n, args),
	    MORV_SUCCESS)
	    << error;
	va_end(args);
	record.resize(size);
	morv_event_set_ts(reinterpret_cast<zek_evt_hdr *>(record.data()), ts);
	morv_event_set_tid(reinterpret_cast<zek_evt_hdr *>(record.data()), tid);
	return record;
}
