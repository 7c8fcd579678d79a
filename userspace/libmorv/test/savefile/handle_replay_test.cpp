// A capture file written from a stand-alone state and replayed through the
// capture handle's own open, next-event and restart calls.
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/morv_capture.h"
#include "rings/morv_next.h"
#include "savefile_test_util.h"

TEST(savefile_handle_replay, two_joined_captures_through_the_handle)
{
	const auto events = sample_events();
	const bytes one = write_in_memory(events);
	const std::string path = temp_path("joined.cap");
	write_file(path, concat({one, one}));

	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = -100;
	morv_t *handle = morv_open_offline(path.c_str(), error, &rc);
	ASSERT_NE(handle, nullptr) << error;
	EXPECT_EQ(rc, MORV_SUCCESS);
	const morv_machine_info *mi = morv_get_machine_info(handle);
	ASSERT_NE(mi, nullptr);
	EXPECT_EQ(mi->num_cpus, 8u);
	EXPECT_STREQ(mi->hostname, "round-trip");

	for(int section = 0; section < 2; section++)
	{
		SCOPED_TRACE(section);
		for(const dumped_event &e : events)
		{
			zek_evt_hdr *evt = nullptr;
			uint16_t cpu = 0;
			ASSERT_EQ(morv_next(handle, &evt, &cpu), MORV_SUCCESS)
			    << morv_getlasterr(handle);
			EXPECT_EQ(cpu, e.cpuid);
			EXPECT_EQ(morv_event_get_dump_flags(handle), e.flags & ~4u);
			ASSERT_EQ(morv_event_getlen(evt), e.record.size());
			EXPECT_EQ(0, memcmp(evt, e.record.data(), e.record.size()));
		}
		zek_evt_hdr *evt = nullptr;
		uint16_t cpu = 0;
		rc = morv_next(handle, &evt, &cpu);
		if(section == 0)
		{
			ASSERT_EQ(rc, MORV_UNEXPECTED_BLOCK) << morv_getlasterr(handle);
			EXPECT_EQ(morv_get_unexpected_block_readsize(handle), 8u);
			ASSERT_EQ(morv_restart_capture(handle), MORV_SUCCESS)
			    << morv_getlasterr(handle);
		}
		else
		{
			EXPECT_EQ(rc, MORV_EOF);
		}
	}
	EXPECT_GT(morv_get_readfile_offset(handle), 0);
	morv_close(handle);
	unlink(path.c_str());
}

TEST(savefile_handle_replay, open_failure_names_the_reader_text)
{
	const std::string path = temp_path("noevents.cap");
	bytes file = write_in_memory({});
	write_file(path, file);
	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = 0;
	EXPECT_EQ(morv_open_offline(path.c_str(), error, &rc), nullptr);
	EXPECT_EQ(rc, MORV_FAILURE);
	EXPECT_STREQ(error, "Could not initialize reader: no events in file");
	unlink(path.c_str());
}
