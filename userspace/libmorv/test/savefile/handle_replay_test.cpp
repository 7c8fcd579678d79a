// A capture file written from a stand-alone state and replayed through the
// capture handle's own open, next-event and restart calls.
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/morv_capture.h"
#include "rings/morv_next.h"
#include "savefile/morv_savefile_format.h"
#include "savefile_test_util.h"

// The end of the first section isn't the end of the file: the next section's header turns up where
// an event is expected, and a restart lets the handle read on from there.
TEST(savefile_handle_replay, two_joined_captures_through_the_handle)
{
	const auto events = sample_events();
	const bytes one = write_in_memory(events);
	const std::string path = temp_path("joined.cap");
	write_file(path, concat({one, one}));

	char error[MORV_ERROR_BUF_LEN] = {};
	// The test expects no result of -100, so the check after the open holds only if the open has
	// set rc.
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
			// The writer keeps flag 4 in the block type and not in the flags field, so it is
			// masked out of the expected value.
			EXPECT_EQ(morv_event_get_dump_flags(handle), e.flags & ~4u);
			// Equal lengths are required before memcmp, which would otherwise read past the
			// shorter record.
			ASSERT_EQ(morv_event_getlen(evt), e.record.size());
			EXPECT_EQ(0, memcmp(evt, e.record.data(), e.record.size()));
		}
		zek_evt_hdr *evt = nullptr;
		uint16_t cpu = 0;
		rc = morv_next(handle, &evt, &cpu);
		if(section == 0)
		{
			ASSERT_EQ(rc, MORV_UNEXPECTED_BLOCK) << morv_getlasterr(handle);
			// The 8 bytes are the type and length of the block that stopped the read.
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
	// The writer accepts a state without events, but opening its file fails, and the error puts
	// the handle's own text ahead of the reader's reason.
	bytes file = write_in_memory({});
	write_file(path, file);
	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = 0;
	EXPECT_EQ(morv_open_offline(path.c_str(), error, &rc), nullptr);
	EXPECT_EQ(rc, MORV_FAILURE);
	EXPECT_STREQ(error, "Could not initialize reader: no events in file");
	unlink(path.c_str());
}

// A second section that cannot be read ends the replay with the reader's
// reason behind the restart's own text; the handle stays closable.
TEST(savefile_handle_replay, restart_on_a_bad_second_section_fails)
{
	const auto events = sample_events();
	const bytes one = write_in_memory(events);
	bytes second = one;
	// Byte-order magic of the second section header.
	const uint32_t bad_magic = 0x4D3C2B1A;
	// Offset 8 follows the 4-byte block type and the 4-byte block length. The change is made in a
	// copy, so the first section stays readable.
	memcpy(second.data() + 8, &bad_magic, sizeof(bad_magic));
	const std::string path = temp_path("bad_second.cap");
	write_file(path, concat({one, second}));

	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = -100;
	morv_t *handle = morv_open_offline(path.c_str(), error, &rc);
	ASSERT_NE(handle, nullptr) << error;
	zek_evt_hdr *evt = nullptr;
	uint16_t cpu = 0;
	// The first section has to be read to its end, as the bad header is met only there.
	for(size_t i = 0; i < events.size(); i++)
	{
		ASSERT_EQ(morv_next(handle, &evt, &cpu), MORV_SUCCESS) << morv_getlasterr(handle);
	}
	ASSERT_EQ(morv_next(handle, &evt, &cpu), MORV_UNEXPECTED_BLOCK);
	EXPECT_EQ(morv_restart_capture(handle), MORV_FAILURE);
	EXPECT_STREQ(morv_getlasterr(handle), "could not restart capture: invalid magic number");
	EXPECT_EQ(morv_get_proc_table(handle), nullptr) << "the first section's tables are gone";
	morv_close(handle);
	unlink(path.c_str());
}

TEST(savefile_handle_replay, open_by_a_descriptor_that_is_not_open)
{
	morv_open_args args{};
	args.mode = MORV_MODE_CAPTURE;
	// A descriptor goes before the path, and -1 counts as given too: the error names the
	// descriptor, and the file name plays no part.
	args.fd = -1;
	args.fname = "/ignored/when/a/descriptor/is/given";
	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = 0;
	EXPECT_EQ(morv_open(error, &rc, args), nullptr);
	EXPECT_EQ(rc, MORV_FAILURE);
	EXPECT_STREQ(error, "can't open fd -1");
}

TEST(savefile_handle_replay, open_by_descriptor_reads_the_capture)
{
	const auto events = sample_events();
	const std::string path = temp_path("by_fd.cap");
	write_file(path, write_in_memory(events));
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = -100;
	// The path serves to create and remove the file; the handle gets its data through the
	// descriptor.
	morv_t *handle = morv_open_offline_fd(fd, error, &rc);
	ASSERT_NE(handle, nullptr) << error;
	EXPECT_EQ(rc, MORV_SUCCESS);
	zek_evt_hdr *evt = nullptr;
	uint16_t cpu = 0;
	for(const dumped_event &e : events)
	{
		ASSERT_EQ(morv_next(handle, &evt, &cpu), MORV_SUCCESS) << morv_getlasterr(handle);
		EXPECT_EQ(cpu, e.cpuid);
	}
	EXPECT_EQ(morv_next(handle, &evt, &cpu), MORV_EOF);
	morv_close(handle);
	unlink(path.c_str());
}

// A file without a machine-information block leaves the CPU count unknown:
// the handle has no machine information to give.
TEST(savefile_handle_replay, no_machine_information_until_the_file_gives_it)
{
	const bytes event = make_event(3, {});
	const std::string path = temp_path("no_machine.cap");
	// The block's body is a 2-byte CPU id, here 0, and the event record. With this block and the
	// section header alone, the open finds an event but no machine block.
	write_file(path, concat({section_header(),
	                         make_block(MORV_EV_BLOCK_TYPE_V2, concat({{0, 0}, event}))}));
	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = -100;
	morv_t *handle = morv_open_offline(path.c_str(), error, &rc);
	ASSERT_NE(handle, nullptr) << error;
	EXPECT_EQ(morv_get_machine_info(handle), nullptr);
	EXPECT_EQ(morv_get_os_platform(handle), 0u);
	EXPECT_EQ(morv_get_ndevs(handle), 0u);
	zek_evt_hdr *evt = nullptr;
	uint16_t cpu = 0;
	EXPECT_EQ(morv_next(handle, &evt, &cpu), MORV_SUCCESS) << morv_getlasterr(handle);
	// The count covers events handed out by morv_next, so it is 1 after one read.
	EXPECT_EQ(morv_event_get_num(handle), 1u);
	morv_event_reset_count(handle);
	EXPECT_EQ(morv_event_get_num(handle), 0u);
	morv_close(handle);
	unlink(path.c_str());
}

// A start offset opens the capture at a later section of a joined file.
TEST(savefile_handle_replay, start_offset_opens_a_later_section)
{
	const auto events = sample_events();
	// The second capture holds a single event, so this record followed directly by the end of the
	// file shows which section was opened.
	const std::vector<dumped_event> last(events.end() - 1, events.end());
	const bytes one = write_in_memory(events);
	const bytes two = write_in_memory(last);
	const std::string path = temp_path("offset.cap");
	write_file(path, concat({one, two}));

	morv_open_args args{};
	args.mode = MORV_MODE_CAPTURE;
	args.fname = path.c_str();
	// The offset has to fall on a section header: the first capture's size is the position of the
	// second's first byte.
	args.start_offset = one.size();
	// Asked for so that the user list can be checked after the open.
	args.import_users = true;
	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = -100;
	morv_t *handle = morv_open(error, &rc, args);
	ASSERT_NE(handle, nullptr) << error;
	EXPECT_NE(morv_get_user_list(handle), nullptr);
	zek_evt_hdr *evt = nullptr;
	uint16_t cpu = 0;
	ASSERT_EQ(morv_next(handle, &evt, &cpu), MORV_SUCCESS) << morv_getlasterr(handle);
	ASSERT_EQ(morv_event_getlen(evt), last[0].record.size());
	EXPECT_EQ(0, memcmp(evt, last[0].record.data(), last[0].record.size()));
	EXPECT_EQ(morv_next(handle, &evt, &cpu), MORV_EOF);
	morv_close(handle);
	unlink(path.c_str());
}
