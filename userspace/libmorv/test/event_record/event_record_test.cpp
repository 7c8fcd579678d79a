// Encoding and decoding of event records, and the validation of records of
// outside origin.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "events/morv_event.h"

namespace
{

zek_evt_hdr *as_event(std::vector<uint8_t> &buffer)
{
	return reinterpret_cast<zek_evt_hdr *>(buffer.data());
}

void put16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
	memcpy(&b[at], &v, 2);
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
	memcpy(&b[at], &v, 4);
}

// A record with the given header fields and raw tail, for the validator.
std::vector<uint8_t> raw_record(uint32_t len, uint16_t type, uint32_t nparams,
                                std::vector<uint8_t> tail)
{
	std::vector<uint8_t> b(ZEK_EVT_HDR_LEN, 0);
	put32(b, 16, len);
	put16(b, 20, type);
	put32(b, 22, nparams);
	b.insert(b.end(), tail.begin(), tail.end());
	return b;
}

} // namespace

TEST(event_record, open_enter_golden_bytes)
{
	std::vector<uint8_t> buffer(64, 0xEE);
	size_t size = 0;
	char error[MORV_ERROR_BUF_LEN] = "";
	ASSERT_EQ(morv_event_encode_params(buffer.data(), buffer.size(), &size, error, 2, 3,
	                                   "/tmp/", 0x5u, 0644u),
	          MORV_SUCCESS)
	    << error;
	ASSERT_EQ(size, 46u);
	const std::vector<uint8_t> expected_tail = {
	    46,   0,    0,   0,                          // total length
	    2,    0,                                     // type
	    3,    0,    0,   0,                          // parameter count
	    6,    0,    4,   0,   4,   0,                // lengths
	    '/',  't',  'm', 'p', '/', 0, 0x05, 0, 0, 0, // flags
	    0xA4, 0x01, 0,   0,                          // mode 0644
	};
	EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 16, buffer.begin() + 46), expected_tail);
	EXPECT_EQ(buffer[46], 0xEE) << "nothing written past the record";
	EXPECT_EQ(morv_event_getlen(as_event(buffer)), 46u);

	morv_param params[ZEK_MAX_EVENT_PARAMS];
	ASSERT_EQ(morv_event_decode_params(as_event(buffer), params), 3u);
	EXPECT_EQ(params[0].buf, buffer.data() + 32);
	EXPECT_STREQ(reinterpret_cast<const char *>(params[0].buf), "/tmp/");
	EXPECT_EQ(params[1].len, 4u);
	EXPECT_EQ(params[2].buf, buffer.data() + 42);
}

TEST(event_record, plugin_event_uses_32_bit_lengths)
{
	std::vector<uint8_t> buffer(64, 0);
	const char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
	size_t size = 0;
	char error[MORV_ERROR_BUF_LEN] = "";
	ASSERT_EQ(morv_event_encode_params(buffer.data(), buffer.size(), &size, error, 322, 2, 7u,
	                                   static_cast<const void *>(data), sizeof(data)),
	          MORV_SUCCESS)
	    << error;
	EXPECT_EQ(size, 48u);
	EXPECT_TRUE(morv_event_has_large_payload(as_event(buffer)));
	uint32_t lengths[2];
	memcpy(lengths, &buffer[26], sizeof(lengths));
	EXPECT_EQ(lengths[0], 4u);
	EXPECT_EQ(lengths[1], 10u);
	morv_param params[ZEK_MAX_EVENT_PARAMS];
	ASSERT_EQ(morv_event_decode_params(as_event(buffer), params), 2u);
	EXPECT_EQ(params[1].buf, buffer.data() + 38);
	EXPECT_EQ(memcmp(params[1].buf, data, sizeof(data)), 0);
	uint32_t plugin_id;
	memcpy(&plugin_id, params[0].buf, 4);
	EXPECT_EQ(plugin_id, 7u);
}

TEST(event_record, decode_skips_the_records_own_length_array)
{
	// Type 2 lists three parameters; this record carries four.
	std::vector<uint8_t> b = raw_record(26 + 8 + 2 + 4 + 4 + 1, 2, 4, {2, 0, 4, 0, 4, 0, 1, 0});
	const std::vector<uint8_t> data = {'a', 0, 1, 0, 0, 0, 2, 0, 0, 0, 9};
	b.insert(b.end(), data.begin(), data.end());
	morv_param params[ZEK_MAX_EVENT_PARAMS];
	ASSERT_EQ(morv_event_decode_params(as_event(b), params), 3u);
	EXPECT_EQ(params[0].buf, b.data() + 34);
	EXPECT_STREQ(reinterpret_cast<const char *>(params[0].buf), "a");
	EXPECT_EQ(params[2].buf, b.data() + 40);
}

TEST(event_record, parameter_too_large_for_16_bit_length)
{
	std::vector<uint8_t> payload(70000, 'x');
	std::vector<uint8_t> buffer(80000, 0);
	size_t size = 0;
	char error[MORV_ERROR_BUF_LEN] = "";
	EXPECT_EQ(morv_event_encode_params(buffer.data(), buffer.size(), &size, error, 7, 2,
	                                   uint64_t{0}, static_cast<const void *>(payload.data()),
	                                   payload.size()),
	          MORV_FAILURE);
	EXPECT_STREQ(error,
	             "could not fit event param 1 size 70000 for event with type 7 in 2 bytes");
	// The large-payload type takes it.
	EXPECT_EQ(morv_event_encode_params(buffer.data(), buffer.size(), &size, error, 322, 2, 1u,
	                                   static_cast<const void *>(payload.data()),
	                                   payload.size()),
	          MORV_SUCCESS)
	    << error;
	EXPECT_EQ(size, 26u + 8 + 4 + 70000);
}

TEST(event_record, buffer_too_small_reports_needed_size_and_writes_nothing)
{
	std::vector<uint8_t> buffer(10, 0xEE);
	size_t size = 0;
	char error[MORV_ERROR_BUF_LEN] = "";
	EXPECT_EQ(morv_event_encode_params(buffer.data(), buffer.size(), &size, error, 2, 3,
	                                   "/tmp/", 0u, 0u),
	          MORV_INPUT_TOO_SMALL);
	EXPECT_EQ(size, 46u);
	EXPECT_STREQ(error, "Could not encode event of size 46 into supplied buffer sized 10.");
	EXPECT_EQ(buffer, std::vector<uint8_t>(10, 0xEE));
	// A buffer that holds the header but not the data is left alone too.
	std::vector<uint8_t> middle(40, 0xEE);
	EXPECT_EQ(morv_event_encode_params(middle.data(), middle.size(), &size, error, 2, 3,
	                                   "/tmp/", 0u, 0u),
	          MORV_INPUT_TOO_SMALL);
	EXPECT_EQ(middle, std::vector<uint8_t>(40, 0xEE));
}

// A buffer argument without bytes encodes as an empty parameter: the
// encoder never reads behind a null pointer, whatever length comes with it.
TEST(event_record, null_buffer_is_an_empty_parameter)
{
	std::vector<uint8_t> buffer(64, 0xEE);
	size_t size = 0;
	char error[MORV_ERROR_BUF_LEN] = "";
	ASSERT_EQ(morv_event_encode_params(buffer.data(), buffer.size(), &size, error, 7, 2,
	                                   int64_t{-2}, static_cast<const void *>(nullptr),
	                                   size_t{100}),
	          MORV_SUCCESS)
	    << error;
	EXPECT_EQ(size, 26u + 4 + 8);
	const zek_evt_hdr *event = as_event(buffer);
	EXPECT_EQ(morv_event_getlen(event), size);
	morv_param params[2];
	ASSERT_EQ(morv_event_decode_params(event, params), 2u);
	EXPECT_EQ(params[0].len, 8u);
	EXPECT_EQ(params[1].len, 0u);
	EXPECT_EQ(morv_event_validate(buffer.data(), size, error), MORV_SUCCESS) << error;
}

TEST(event_record, count_is_capped_by_the_table)
{
	std::vector<uint8_t> buffer(64, 0);
	size_t size = 0;
	char error[MORV_ERROR_BUF_LEN] = "";
	ASSERT_EQ(morv_event_encode_params(buffer.data(), buffer.size(), &size, error, 148, 5, 4u),
	          MORV_SUCCESS);
	EXPECT_EQ(morv_event_get_nparams(as_event(buffer)), 1u);
	EXPECT_EQ(size, 26u + 2 + 4);
	EXPECT_EQ(morv_event_encode_params(buffer.data(), buffer.size(), &size, error, 368, 0),
	          MORV_FAILURE);
}

TEST(event_record, clone_exit_round_trip)
{
	std::vector<uint8_t> buffer(1024, 0);
	size_t size = 0;
	char error[MORV_ERROR_BUF_LEN] = "";
	const char args[] = "-c\0ls";
	ASSERT_EQ(morv_event_encode_params(
	              buffer.data(), buffer.size(), &size, error, 223, 20, uint64_t{0}, "/bin/sh",
	              static_cast<const void *>(args), sizeof(args), uint64_t{101}, uint64_t{100},
	              uint64_t{42}, "/root", uint64_t{1024}, uint64_t{1}, uint64_t{2}, 3u, 4u, 5u,
	              "sshd", static_cast<const void *>("cpu=/\0"), size_t{7}, 0x2001u, 0u, 0u,
	              uint64_t{101}, uint64_t{100}),
	          MORV_SUCCESS)
	    << error;
	morv_event_set_tid(as_event(buffer), 101);
	morv_event_set_ts(as_event(buffer), 123456789);
	char verror[MORV_ERROR_BUF_LEN];
	ASSERT_EQ(morv_event_validate(buffer.data(), size, verror), MORV_SUCCESS) << verror;
	morv_param params[ZEK_MAX_EVENT_PARAMS];
	ASSERT_EQ(morv_event_decode_params(as_event(buffer), params), 20u);
	uint64_t ptid;
	ASSERT_EQ(params[5].len, 8u);
	memcpy(&ptid, params[5].buf, 8);
	EXPECT_EQ(ptid, 42u);
	EXPECT_STREQ(reinterpret_cast<const char *>(params[13].buf), "sshd");
	uint32_t flags;
	memcpy(&flags, params[15].buf, 4);
	EXPECT_EQ(flags, 0x2001u);
	EXPECT_EQ(morv_event_get_ts(as_event(buffer)), 123456789u);
	EXPECT_EQ(morv_event_get_tid(as_event(buffer)), 101u);
	EXPECT_EQ(morv_event_getinfo(as_event(buffer)), &g_event_info[223]);
}

TEST(event_record, validation_refuses_malformed_records)
{
	struct
	{
		const char *what;
		std::vector<uint8_t> record;
		size_t available; // 0: the record's size
		const char *error;
	} const cases[] = {
	    {"short header", std::vector<uint8_t>(20, 0), 0,
	     "event record truncated: 20 bytes, header needs 26"},
	    {"length below header", raw_record(10, 1, 0, {}), 0,
	     "event record length 10 outside [26, 26]"},
	    {"length beyond bytes", raw_record(100, 1, 0, {}), 0,
	     "event record length 100 outside [26, 26]"},
	    {"type beyond table", raw_record(26, 368, 0, {}), 0, "event record type 368 unknown"},
	    {"length array past record", raw_record(28, 1, 2, {2, 0}), 0,
	     "event record of type 1: 2 parameter lengths do not fit 28 bytes"},
	    {"lengths past record", raw_record(30, 1, 1, {9, 0, 1, 1}), 0,
	     "event record of type 1: parameter 0 (9 bytes) runs past the record"},
	    {"fixed width too short", raw_record(29, 1, 1, {1, 0, 7}), 0,
	     "event record of type 1: parameter 0 has 1 bytes, its type needs 2"},
	    {"too many parameters", raw_record(26 + 66, 1, 33, std::vector<uint8_t>(66, 0)), 0,
	     "event record of type 1: 33 parameter lengths do not fit 92 bytes"},
	};
	for(const auto &c : cases)
	{
		char error[MORV_ERROR_BUF_LEN] = "";
		size_t available = c.available != 0 ? c.available : c.record.size();
		EXPECT_EQ(morv_event_validate(c.record.data(), available, error), MORV_FAILURE)
		    << c.what;
		EXPECT_STREQ(error, c.error) << c.what;
	}
	char error[MORV_ERROR_BUF_LEN] = "";
	std::vector<uint8_t> good = raw_record(30, 1, 1, {2, 0, 5, 0});
	EXPECT_EQ(morv_event_validate(good.data(), good.size(), error), MORV_SUCCESS) << error;
}

TEST(event_record, decode_never_reads_past_the_record)
{
	// Lengths claim more than the record holds: decoding stops before them.
	std::vector<uint8_t> b = raw_record(26 + 6 + 4, 2, 3, {2, 0, 200, 0, 4, 0, 'a', 0, 1, 2});
	morv_param params[ZEK_MAX_EVENT_PARAMS];
	EXPECT_EQ(morv_event_decode_params(as_event(b), params), 1u);
	std::vector<uint8_t> unknown = raw_record(26, 400, 0, {});
	EXPECT_EQ(morv_event_decode_params(as_event(unknown), params), 0u);
	EXPECT_EQ(morv_event_getinfo(as_event(unknown)), nullptr);
}

// Mutated records: whatever the validator accepts decodes inside the record.
TEST(event_record, mutated_records_never_decode_outside_themselves)
{
	std::vector<uint8_t> seed(1024, 0);
	size_t size = 0;
	char error[MORV_ERROR_BUF_LEN] = "";
	ASSERT_EQ(morv_event_encode_params(seed.data(), seed.size(), &size, error, 307, 6,
	                                   uint64_t{3}, static_cast<uint64_t>(-100), "etc/hosts",
	                                   0x1u, 0u, 2049u),
	          MORV_SUCCESS);
	seed.resize(size);
	uint32_t state = 12345;
	auto next = [&state]()
	{
		state = state * 1103515245u + 12345u;
		return state >> 8;
	};
	uint32_t accepted = 0;
	for(int round = 0; round < 20000; round++)
	{
		std::vector<uint8_t> record = seed;
		int flips = 1 + next() % 4;
		for(int f = 0; f < flips; f++)
		{
			record[next() % record.size()] = static_cast<uint8_t>(next());
		}
		size_t available = record.size() - next() % 8;
		if(morv_event_validate(record.data(), available, error) != MORV_SUCCESS)
		{
			continue;
		}
		accepted++;
		morv_param params[ZEK_MAX_EVENT_PARAMS];
		uint32_t n = morv_event_decode_params(
		    reinterpret_cast<zek_evt_hdr *>(record.data()), params);
		const uint8_t *end =
		    record.data() +
		    morv_event_getlen(reinterpret_cast<zek_evt_hdr *>(record.data()));
		ASSERT_LE(end, record.data() + available);
		for(uint32_t i = 0; i < n; i++)
		{
			ASSERT_GE(params[i].buf, record.data());
			ASSERT_LE(params[i].buf + params[i].len, end);
		}
	}
	EXPECT_GT(accepted, 100u) << "mutations that keep the record valid are exercised too";
}
