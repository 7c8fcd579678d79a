#include "event_builder.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(event_builder, typed_values_become_the_parameters_of_the_record)
{
	const std::string data("\x01\x02\x03", 3);
	built_event open_exit = build_event(3, 1000, 42, 5, int64_t(7), "/etc/hosts", uint32_t(0x3),
	                                    uint32_t(0644), uint32_t(0x801));
	ASSERT_FALSE(open_exit.empty());
	EXPECT_EQ(open_exit.type(), 3);
	EXPECT_EQ(open_exit.m_cpu, 5);
	EXPECT_EQ(morv_event_get_ts(open_exit.header()), 1000u);
	EXPECT_EQ(morv_event_get_tid(open_exit.header()), 42u);
	morv_param params[ZEK_MAX_EVENT_PARAMS];
	ASSERT_EQ(morv_event_decode_params(open_exit.header(), params), 5u);
	int64_t fd = 0;
	memcpy(&fd, params[0].buf, sizeof(fd));
	EXPECT_EQ(fd, 7);
	EXPECT_STREQ(reinterpret_cast<const char *>(params[1].buf), "/etc/hosts");
	EXPECT_EQ(params[4].len, 4u);

	built_event write_exit = build_event(9, 1, 1, 0, int64_t(3), event_bytes(data));
	ASSERT_EQ(morv_event_decode_params(write_exit.header(), params), 2u);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(params[1].buf), params[1].len), data);

	// A short record: fewer values than the table lists.
	built_event short_clone = build_event(223, 1, 1, 0, int64_t(0));
	EXPECT_EQ(morv_event_get_nparams(short_clone.header()), 1u);
}

TEST(event_builder, a_value_of_the_wrong_kind_fails_the_test)
{
	EXPECT_NONFATAL_FAILURE(build_event(3, 1, 1, 0, 7), "a 64-bit integer");
	EXPECT_NONFATAL_FAILURE(build_event(3, 1, 1, 0, int64_t(7), int64_t(8)), "a text");
	EXPECT_NONFATAL_FAILURE(build_event(5, 1, 1, 0, int64_t(0), int64_t(0)), "parameters");
	EXPECT_NONFATAL_FAILURE(build_event(400, 1, 1, 0), "not in the table");
}
