// The reader's answers to crafted files: each failure with its text, each
// tolerated oddity read as the format allows.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "case_names.h"
#include "events/zek_event_info.h"
#include "net/morv_iflist.h"
#include "proc/morv_proc_table.h"
#include "savefile/morv_reader.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_savefile_reader.h"
#include "savefile_test_util.h"
#include "users/morv_userlist.h"

namespace
{
// The fields a version-2 to version-5 process entry shares up to its
// environment: ids, texts, limits, ids and memory counters.
byte_builder proc_v2_fields()
{
	// The layout grows by version, so cases for later versions append to this: an environment text
	// for version 3, then two u64 ids and a cgroups text for version 4, then a root text for
	// version 5. Versions 6 and up put fields in the middle and cannot start from here.
	byte_builder e;
	e.u64(1).u64(1).u64(0).str("c").str("e").str("").str("/");
	// The u64 is the descriptor limit, then come flags, uid and gid, three memory sizes and the
	// two page fault counters. The text tests rely on these being complete, because the next bytes
	// are read as the length of the environment.
	e.u64(256).u32(0).u32(0).u32(0).u32(1).u32(2).u32(3).u64(4).u64(5);
	return e;
}

// A section header whose body carries extra bytes after the known fields.
bytes longer_section_header(size_t extra)
{
	// A plain section header is 28 bytes: 8 of type and length, 16 of body, 4 of trailer. Bytes 8
	// to 24 are thus the body alone, and make_block frames it anew, so header and trailer agree on
	// the longer total. With extra = 4 the total is 32.
	bytes sh = section_header();
	bytes body(sh.begin() + 8, sh.begin() + 24);
	body.resize(body.size() + extra, 0x5A);
	return make_block(MORV_SHB_BLOCK_TYPE, body);
}

// One file to open and the outcome expected of it. Rows that expect MORV_SUCCESS leave the error
// empty, and the test does not compare it.
struct open_case
{
	const char *name;
	bytes file;
	int rc;
	std::string error; // exact text, or a prefix when it ends with '*'
};

// gtest finds this through the argument's namespace, so it has to stay beside the type. Without it
// a failed case would be printed as the raw bytes of the struct.
void PrintTo(const open_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "file", c.file, "rc", c.rc, "error", c.error);
}

// The '*' form serves messages that end in a source line number or another detail that may change.
// A lone "*" leaves an empty prefix, which accepts whatever text came back.
void expect_error(const std::string &got, const std::string &want)
{
	// back() on an empty string is undefined, so emptiness is tested first. An empty expectation
	// then goes to the exact comparison.
	if(!want.empty() && want.back() == '*')
	{
		// The comparison shows just the two prefixes when it fails, so the whole message is
		// streamed after it.
		EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << got;
	}
	else
	{
		EXPECT_EQ(got, want);
	}
}

// Rows with one bad text state a correct entry length, so that the text's own length is what
// fails. A descriptor entry has 4 + 8 + 8 + 1 = 21 bytes before its details, and 23 with a name's
// length field. A user entry has 4 + 1 + 4 + 4 + 2 + 2 + 2 = 19 besides its texts, a group entry 4
// + 1 + 4 + 2 = 11.
std::vector<open_case> open_cases()
{
	// Kept at hand to be sliced: bytes 8 to 24 are its body. Taking 8 to 20 instead gives a
	// 12-byte body and a total of 8 + 12 + 4 = 24, the length named in the too-short case.
	const bytes sh = section_header();
	// Five stray bytes after the machine block are fewer than the 8 of a block header, so the
	// reader reports a short read where it would otherwise report the end of the file.
	bytes partial = concat({sh, machine_block()});
	partial.resize(partial.size() + 5, 0x01);
	// The optional numbers passed to make_block replace the total in the header and in the
	// trailer, and -1 keeps the computed total. A total of 0xFFFFFFF0 is -16 as a signed int; less
	// the 12 bytes of framing it gives the -28 in the message. The 44 bytes read are that block's
	// own trailer and the 40 of the event after it. In the interface rows an entry's length leaves
	// out its own 4 bytes, so a stated 200 is reported as 204.
	return {
	    {"major_version_2", concat({section_header(2, 0), simple_event()}),
	     MORV_VERSION_MISMATCH, "cannot correctly parse the capture. Upgrade your version."},
	    {"major_version_0", concat({section_header(0, 9), simple_event()}), MORV_SUCCESS, ""},
	    {"bad_magic", concat({section_header(1, 2, 0x4D3C2B1A), simple_event()}), MORV_FAILURE,
	     "invalid magic number"},
	    {"not_a_section_header", concat({machine_block(), simple_event()}), MORV_FAILURE,
	     "invalid block type"},
	    {"empty_file", {}, MORV_FAILURE, "error reading from file (1)"},
	    {"short_section_header", bytes(sh.begin(), sh.begin() + 20), MORV_FAILURE,
	     "error reading from file (1)"},
	    {"no_events", concat({sh, machine_block()}), MORV_FAILURE, "no events in file"},
	    {"section_header_extended", concat({longer_section_header(4), simple_event()}),
	     MORV_SUCCESS, ""},
	    {"section_header_too_short",
	     concat({make_block(MORV_SHB_BLOCK_TYPE, bytes(sh.begin() + 8, sh.begin() + 20)),
	             simple_event()}),
	     MORV_FAILURE, "invalid block total length 24"},
	    {"section_header_trailer_differs",
	     concat(
	         {make_block(MORV_SHB_BLOCK_TYPE, bytes(sh.begin() + 8, sh.begin() + 24), -1, 32),
	          simple_event()}),
	     MORV_FAILURE, "wrong block total length, header=28, trailer=32"},
	    {"truncated_block_header", partial, MORV_FAILURE,
	     "expecting 8 bytes, read 5 at userspace/libmorv/morv_savefile, line *"},
	    {"trailer_differs",
	     concat({sh, make_block(MORV_MI_BLOCK_TYPE, bytes(180, 0), -1, 196), simple_event()}),
	     MORV_FAILURE, "wrong block total length, header=192, trailer=196"},
	    {"unknown_block_skipped",
	     concat({sh, make_block(0x300, bytes(37, 0xAB)), machine_block(), simple_event()}),
	     MORV_SUCCESS, ""},
	    {"unknown_block_trailer_checked",
	     concat({sh, make_block(0x300, bytes(8, 0xAB), -1, 4), simple_event()}), MORV_FAILURE,
	     "wrong block total length, header=20, trailer=4"},
	    {"total_below_framing", concat({sh, make_block(0x300, {}, 8), simple_event()}),
	     MORV_FAILURE, "invalid block total length 8"},
	    {"total_not_multiple_of_4",
	     concat({sh, make_block(0x300, bytes(4, 0), 18), simple_event()}), MORV_FAILURE,
	     "invalid block total length 18"},
	    {"machine_block_too_short",
	     concat({sh, make_block(MORV_MI_BLOCK_TYPE, bytes(100, 0)), simple_event()}),
	     MORV_FAILURE, "invalid block total length 112"},
	    {"oversized_state_block",
	     concat(
	         {sh, make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(5), 0x7FFFFFF0), simple_event()}),
	     MORV_FAILURE, "expecting *"},
	    {"oversized_interface_block",
	     concat({sh, make_block(MORV_IL_BLOCK_TYPE_V2, {}, 0xFFFFFFF0), simple_event()}),
	     MORV_FAILURE,
	     "expecting -28 bytes, read 44 at userspace/libmorv/morv_savefile, line *"},
	    {"fd_list_unknown_tid",
	     file_with({make_block(MORV_FDL_BLOCK_TYPE_V2, byte_builder().u64(9).data)}),
	     MORV_FAILURE, "corrupted trace file. FD block references TID 9, which doesn't exist."},
	    {"proc_entry_shorter_than_fields",
	     file_with({make_block(MORV_PL_BLOCK_TYPE_V9,
	                           []
	                           {
		                           // The entry starts with its own length. Lowering it to 100
		                           // while the fields still take 146 bytes makes the entry overrun
		                           // what it claims, though the block around it is intact.
		                           bytes e = v9_entry(5);
		                           uint32_t len = 100;
		                           memcpy(e.data(), &len, 4);
		                           return e;
	                           }())}),
	     MORV_FAILURE,
	     "corrupted input file. Had read 146 bytes, but proclist entry have length 100."},
	    {"proc_comm_too_long",
	     file_with({make_block(MORV_PL_BLOCK_TYPE_V1,
	                           []
	                           {
		                           // Version 1 entries have no length in front and begin with the
		                           // three ids. The entry stops after the command name, so the
		                           // length has to be refused before a later field is asked for.
		                           byte_builder e;
		                           e.u64(1).u64(1).u64(0).u16(1025).raw(
		                               std::string(1025, 'x'));
		                           return e.data;
	                           }())}),
	     MORV_FAILURE, "invalid commlen 1025"},
	    // Read where it lies in the read-ahead: the field holds one byte more
	    // than a text may have.
	    {"proc_v9_comm_too_long",
	     file_with(
	         {make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(5, {}, 0, std::string(1025, 'x')))}),
	     MORV_FAILURE, "invalid commlen 1025"},
	    {"proc_exe_too_long",
	     file_with({make_block(MORV_PL_BLOCK_TYPE_V1, byte_builder()
	                                                      .u64(1)
	                                                      .u64(1)
	                                                      .u64(0)
	                                                      .str("c")
	                                                      .u16(1025)
	                                                      .raw(std::string(1025, 'e'))
	                                                      .data)}),
	     MORV_FAILURE, "invalid exelen 1025"},
	    {"proc_cwd_too_long",
	     file_with({make_block(MORV_PL_BLOCK_TYPE_V1, byte_builder()
	                                                      .u64(1)
	                                                      .u64(1)
	                                                      .u64(0)
	                                                      .str("c")
	                                                      .str("e")
	                                                      .str("")
	                                                      .u16(1025)
	                                                      .raw(std::string(1025, 'w'))
	                                                      .data)}),
	     MORV_FAILURE, "invalid cwdlen 1025"},
	    {"proc_exepath_too_long",
	     file_with({make_block(MORV_PL_BLOCK_TYPE_V7, byte_builder()
	                                                      .u64(1)
	                                                      .u64(1)
	                                                      .u64(0)
	                                                      .u64(1)
	                                                      .str("c")
	                                                      .str("e")
	                                                      .u16(1025)
	                                                      .raw(std::string(1025, 'p'))
	                                                      .data)}),
	     MORV_FAILURE, "invalid exepathlen 1025"},
	    {"proc_env_too_long",
	     file_with({make_block(MORV_PL_BLOCK_TYPE_V3,
	                           proc_v2_fields().u16(4097).raw(std::string(4097, 'v')).data)}),
	     MORV_FAILURE, "invalid envlen 4097"},
	    {"proc_cgroups_too_long",
	     file_with({make_block(MORV_PL_BLOCK_TYPE_V4, proc_v2_fields()
	                                                      .str("")
	                                                      .u64(1)
	                                                      .u64(1)
	                                                      .u16(4097)
	                                                      .raw(std::string(4097, 'g'))
	                                                      .data)}),
	     MORV_FAILURE, "invalid cgroupslen 4097"},
	    {"proc_root_too_long",
	     file_with({make_block(MORV_PL_BLOCK_TYPE_V5, proc_v2_fields()
	                                                      .str("")
	                                                      .u64(1)
	                                                      .u64(1)
	                                                      .str("")
	                                                      .u16(1025)
	                                                      .raw(std::string(1025, 'r'))
	                                                      .data)}),
	     MORV_FAILURE, "invalid rootlen 1025"},
	    {"proc_block_overrun",
	     file_with({make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(5), 12 + 8)}), MORV_FAILURE,
	     "*"},
	    {"fd_wrong_type",
	     file_with({make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(5)),
	                make_block(MORV_FDL_BLOCK_TYPE_V2,
	                           byte_builder().u64(5).u32(21).u64(1).u64(2).u8(17).data)}),
	     MORV_FAILURE, "error reading the fd info from file, wrong fd type 17"},
	    {"fd_name_too_long",
	     file_with({make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(5)),
	                make_block(MORV_FDL_BLOCK_TYPE_V2, byte_builder()
	                                                       .u64(5)
	                                                       .u32(23 + 1024)
	                                                       .u64(1)
	                                                       .u64(2)
	                                                       .u8(MORV_FD_FILE)
	                                                       .u16(1024)
	                                                       .raw(std::string(1024, 'n'))
	                                                       .data)}),
	     MORV_FAILURE, "invalid filename len 1024"},
	    {"user_name_too_long",
	     file_with({make_block(MORV_UL_BLOCK_TYPE_V2, byte_builder()
	                                                      .u32(19 + 256)
	                                                      .u8(0)
	                                                      .u32(0)
	                                                      .u32(0)
	                                                      .str(std::string(256, 'u'))
	                                                      .str("")
	                                                      .str("")
	                                                      .data)}),
	     MORV_FAILURE, "invalid user name len 256"},
	    {"user_homedir_too_long",
	     file_with({make_block(MORV_UL_BLOCK_TYPE_V2, byte_builder()
	                                                      .u32(19 + 1 + 1024)
	                                                      .u8(0)
	                                                      .u32(0)
	                                                      .u32(0)
	                                                      .str("u")
	                                                      .str(std::string(1024, 'h'))
	                                                      .str("")
	                                                      .data)}),
	     MORV_FAILURE, "invalid user homedir len 1024"},
	    {"user_shell_too_long",
	     file_with({make_block(MORV_UL_BLOCK_TYPE_V2, byte_builder()
	                                                      .u32(19 + 1 + 1024)
	                                                      .u8(0)
	                                                      .u32(0)
	                                                      .u32(0)
	                                                      .str("u")
	                                                      .str("")
	                                                      .str(std::string(1024, 's'))
	                                                      .data)}),
	     MORV_FAILURE, "invalid user shell len 1024"},
	    {"group_name_too_long",
	     file_with({make_block(
	         MORV_UL_BLOCK_TYPE_V2,
	         byte_builder().u32(11 + 256).u8(1).u32(0).str(std::string(256, 'g')).data)}),
	     MORV_FAILURE, "invalid group name len 256"},
	    {"user_entry_longer_than_stated",
	     file_with({make_block(MORV_UL_BLOCK_TYPE_V2,
	                           byte_builder().u32(10).u8(1).u32(0).str("group").data)}),
	     MORV_FAILURE,
	     "corrupted input file. Had read 16 bytes, but userlist entry have length 10."},
	    {"proc_args_too_long",
	     file_with({make_block(MORV_PL_BLOCK_TYPE_V1,
	                           []
	                           {
		                           // The args follow the command name and the executable, so both
		                           // are given valid texts first. The length 4097 is then the
		                           // first thing wrong in the entry.
		                           byte_builder e;
		                           e.u64(1).u64(1).u64(0).str("c").str("e").u16(4097).raw(
		                               std::string(4097, 'a'));
		                           return e.data;
	                           }())}),
	     MORV_FAILURE, "invalid argslen 4097"},
	    {"fd_entry_cut_by_end_of_file",
	     concat(
	         {section_header(), machine_block(), make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(5)),
	          byte_builder().u32(MORV_FDL_BLOCK_TYPE_V2).u32(40).u64(5).u32(21).u64(1).data}),
	     MORV_FAILURE, "Could not read prop block for fd"},
	    {"interface_name_too_long",
	     file_with({make_block(MORV_IL_BLOCK_TYPE_V2, byte_builder()
	                                                      .u32(24 + 1024)
	                                                      .u16(1)
	                                                      .u16(1024)
	                                                      .raw(std::string(20, '\0'))
	                                                      .raw(std::string(1024, 'i'))
	                                                      .data)}),
	     MORV_FAILURE, "trace file has corrupted interface list(0)"},
	    {"interface_unknown_layout",
	     file_with({make_block(
	         MORV_IL_BLOCK_TYPE_V2,
	         byte_builder().u32(24).u16(9).u16(0).raw(std::string(20, '\0')).data)}),
	     MORV_FAILURE, "unknown interface type 9"},
	    {"interface_entry_past_block",
	     file_with({make_block(
	         MORV_IL_BLOCK_TYPE_V2,
	         byte_builder().u32(200).u16(1).u16(2).raw(std::string(22, '\0')).data)}),
	     MORV_FAILURE, "trace file has corrupted interface list(2) toread=32, entrysize=204"},
	    {"interface_v1_name_past_block",
	     file_with({make_block(MORV_IL_BLOCK_TYPE,
	                           byte_builder().u16(3).u16(40).raw(std::string(12, '\0')).data)}),
	     MORV_FAILURE, "trace file has corrupted interface list(2) toread=16, entrysize=56"},
	};
}

// Makes each row a test of its own, so one failing file does not hide the results of the others.
class savefile_open : public ::testing::TestWithParam<open_case>
{
};

// The same whether the process table goes into records or is packed as it
// is read.
TEST_P(savefile_open, result_and_text)
{
	const open_case &c = GetParam();
	for(bool packed : {false, true})
	{
		// Names the mode in failure messages, since both passes run the same checks on the same
		// file.
		SCOPED_TRACE(packed ? "packed" : "records");
		// Each mode gets a new handle, because a failed or finished open leaves state behind. The
		// flag is set before open, as the process table is read during it.
		test_handle h;
		h.scan.m_pack_file_table = packed;
		EXPECT_EQ(h.open(c.file), c.rc) << h.error();
		if(c.rc != MORV_SUCCESS)
		{
			expect_error(h.error(), c.error);
		}
	}
}

// ValuesIn copies the rows, so the vector returned by open_cases need not outlive this statement.
INSTANTIATE_TEST_SUITE_P(cases, savefile_open, ::testing::ValuesIn(open_cases()),
                         tvx_test::case_name());

// Blocks placed after one good event, and the outcome of the read that reaches them. The error
// follows the same '*' rule as in open_case.
struct next_case
{
	const char *name;
	bytes events;
	int rc;
	std::string error;
};

void PrintTo(const next_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "events", c.events, "rc", c.rc, "error", c.error);
}

// These faults are in event blocks, or where an event block is expected, so they surface when
// events are read and not while the file is opened.
std::vector<next_case> next_cases()
{
	// An event without parameters is its 26-byte header alone. With the CPU id and framing its
	// block is 8 + 2 + 26 + 4 = 40 bytes and needs no padding.
	const bytes ev = make_event(3, {});
	bytes short_record = event_block(make_event(3, {}));
	// The record claims more bytes than its block holds.
	uint32_t big = 200;
	// The record's length field lies after the 8-byte block header, the 2-byte CPU id and 16 bytes
	// of the record, at offset 26. Writing there changes the claim and leaves the block's own
	// lengths right.
	memcpy(short_record.data() + 8 + 2 + 16, &big, 4);
	// The record reaches into the block's trailer, by the trailer's 4 bytes.
	bytes into_trailer = event_block(make_event(3, {}));
	// The block is 40 bytes, so this is 40 - 8 - 2 = 30, against the record's real 26. A check
	// against the bytes left in the block would let 30 pass if it forgot to take off the trailer.
	const uint32_t with_trailer = static_cast<uint32_t>(into_trailer.size() - 8 - 2);
	memcpy(into_trailer.data() + 8 + 2 + 16, &with_trailer, 4);
	// The lengths in the messages count different things. The 70000-byte block is reported as
	// 69992, what is left after its 8-byte header, and it is that number which is held against the
	// 65536-byte buffer. The 36-byte and 32-byte blocks are framed correctly and are refused
	// because a record header cannot fit in them.
	return {
	    {"block_length_36", make_block(MORV_EV_BLOCK_TYPE_V2, bytes(24, 0), 36), MORV_FAILURE,
	     "block length too short 36"},
	    {"v1_block_length_32", make_block(MORV_EV_BLOCK_TYPE, bytes(20, 0), 32), MORV_FAILURE,
	     "block length too short 32"},
	    {"record_past_block", short_record, MORV_FAILURE,
	     "event length 200 does not fit its block of 40 bytes"},
	    {"record_into_trailer", into_trailer, MORV_FAILURE,
	     "event length 30 does not fit its block of 40 bytes"},
	    {"non_large_70000", make_block(MORV_EV_BLOCK_TYPE_V2, bytes(70000 - 12, 0)),
	     MORV_FAILURE,
	     "event block length 69992 greater than NON-LARGE read buffer size 65536"},
	    {"truncated_event",
	     [&]
	     {
		     // The 8-byte header is read first, so 40 - 8 = 32 bytes are expected. Cutting 6 off
		     // the end leaves 26, the two numbers in the message.
		     bytes b = event_block(ev);
		     b.resize(b.size() - 6);
		     return b;
	     }(),
	     MORV_FAILURE,
	     "expecting 32 bytes, read 26 at userspace/libmorv/morv_savefile, line *"},
	    {"partial_header", bytes{0x16, 0x02, 0, 0}, MORV_FAILURE,
	     "expecting 8 bytes, read 4 at userspace/libmorv/morv_savefile, line *"},
	    {"unexpected_block", machine_block(), MORV_UNEXPECTED_BLOCK,
	     "unexpected block type 513"},
	    {"not_multiple_of_4", make_block(MORV_EV_BLOCK_TYPE_V2, bytes(28, 0), 42), MORV_FAILURE,
	     "invalid block total length 42"},
	};
}

// Kept apart from savefile_open since here opening has to succeed and the failure belongs to a
// later call.
class savefile_next : public ::testing::TestWithParam<next_case>
{
};

TEST_P(savefile_next, result_and_text)
{
	const next_case &c = GetParam();
	test_handle h;
	// Opening reads up to the first event block and fails if there is none. The good event in
	// front satisfies it, so the bad block is met by morv_next_offline.
	ASSERT_EQ(h.open(file_with({}, concat({simple_event(), c.events}))), MORV_SUCCESS)
	    << h.error();
	zek_evt_hdr *evt = nullptr;
	uint16_t cpuid = 0;
	// This steps over the good event. Its success also shows that the fault behind it does not
	// spoil what comes before.
	ASSERT_EQ(morv_next_offline(&h.state, &evt, &cpuid), MORV_SUCCESS) << h.error();
	EXPECT_EQ(morv_next_offline(&h.state, &evt, &cpuid), c.rc);
	// No row expects success, so the text is compared each time.
	expect_error(h.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(cases, savefile_next, ::testing::ValuesIn(next_cases()),
                         tvx_test::case_name());

// Shorthand for the tests below. They look at evt and cpuid after MORV_SUCCESS, and do not free
// evt.
int next(test_handle &h, zek_evt_hdr **evt, uint16_t *cpuid)
{
	return morv_next_offline(&h.state, evt, cpuid);
}
} // namespace

TEST(savefile_reader, large_block_grows_the_buffer)
{
	// The type is looked up by name, so the test does not depend on its number.
	const uint16_t container = event_type_named("container");
	// The parameter fills the block to 70000 bytes. The other 44 are 8 of block header, 2 of CPU
	// id, 26 of event header, 4 for the parameter's length, which is 4 bytes wide in a large
	// event, and 4 of trailer.
	bytes record = make_event(container, {std::string(70000 - 44, 'z')}, 1, 2, true);
	bytes block = event_block(record, MORV_EV_BLOCK_TYPE_V2_LARGE);
	// Guards the arithmetic above: if the layout of the helpers changed, the size tested would
	// drift without notice.
	ASSERT_EQ(block.size(), 70000u);
	test_handle h;
	ASSERT_EQ(h.open(file_with({}, block)), MORV_SUCCESS) << h.error();
	zek_evt_hdr *evt = nullptr;
	uint16_t cpuid = 0;
	ASSERT_EQ(next(h, &evt, &cpuid), MORV_SUCCESS) << h.error();
	EXPECT_EQ(0, memcmp(evt, record.data(), record.size()));
	// The buffer has to hold what follows the 8-byte block header, 69992 bytes. The same size in a
	// block of the ordinary type is refused, as next_cases shows, so the large type is what allows
	// the growth.
	EXPECT_GE(h.state.m_file_evt_buf_size, 70000u - 8);
}

// Blocks of every size about the read-ahead, plain and flagged, at every
// place in it (small ones in between move the later ones along): each is
// read back whole with its CPU id and flags, in a plain and in a compressed
// file, the last one included.
TEST(savefile_reader, events_of_any_size_are_read_whole_wherever_the_read_ahead_stands)
{
	// What was written for one event, kept to be compared with what is read. flags is 0 for an
	// event written in a block that has no flags field.
	struct shaped
	{
		bytes record;
		uint16_t cpuid;
		uint32_t flags;
	};
	const size_t ahead = MORV_READER_AHEAD;
	// Parameter sizes: blocks from the smallest to well past the read-ahead.
	const size_t sizes[] = {0,         1,         ahead - 46,        ahead - 45, ahead - 44,
	                        ahead - 2, ahead + 2, ahead + ahead / 2, 7,          ahead - 50};
	std::vector<shaped> events;
	bytes stream;
	uint16_t n = 0;
	// A plain block with a parameter of p bytes takes 8 + 2 + 26 + 2 + p + 4 = p + 42 bytes,
	// rounded up to a multiple of 4. So p = ahead - 46 gives a block of ahead - 4 bytes, while
	// ahead - 45 and ahead - 44 both round up to exactly the read-ahead.
	for(size_t size : sizes)
	{
		// Pass 0 writes the block of the size under test, and the eight after it write parameters
		// of 37 to 296 bytes. These shift the place at which the next sized block starts. n runs
		// on across both loops and numbers the events from 0 to 89.
		for(size_t filler = 0; filler < 9; ++filler, ++n)
		{
			std::string param(filler == 0 ? size : 37 * filler, 'a');
			for(size_t i = 0; i < param.size(); ++i)
			{
				// The letters start at a different point for neighbouring events, so bytes left
				// over from the event before would not compare equal.
				param[i] = static_cast<char>('a' + (i + n) % 26);
			}
			const bool flagged = n % 3 == 1;
			// The flags are at least 3 when present, so they cannot be mistaken for the 0 expected
			// of a plain block. For n = 4 the event has CPU id 4 and flags 6.
			shaped e{make_event(3, {param}, n, n), static_cast<uint16_t>(n % 7),
			         flagged ? 2u + n : 0u};
			// The body is the CPU id, then the flags if there are any, then the record. The record
			// starts 4 bytes later in a flagged block.
			byte_builder body;
			body.u16(e.cpuid);
			if(flagged)
			{
				body.u32(e.flags);
			}
			body.raw(e.record.data(), e.record.size());
			// The block type alone tells the reader whether flags are present, so it has to follow
			// the same condition as the body.
			const bytes block = make_block(
			    flagged ? MORV_EVF_BLOCK_TYPE_V2 : MORV_EV_BLOCK_TYPE_V2, body.data);
			stream.insert(stream.end(), block.begin(), block.end());
			// Moved last, since the body above is built from the record.
			events.push_back(std::move(e));
		}
	}
	const bytes file = file_with({}, stream);
	// The compressed pass reads the same events, so a difference between the two points at how the
	// stream is read and not at the blocks.
	for(const bool compressed : {false, true})
	{
		SCOPED_TRACE(compressed ? "compressed" : "plain");
		test_handle h;
		ASSERT_EQ(h.open(compressed ? gzip(file) : file), MORV_SUCCESS) << h.error();
		for(size_t i = 0; i < events.size(); ++i)
		{
			SCOPED_TRACE("event " + std::to_string(i));
			zek_evt_hdr *evt = nullptr;
			uint16_t cpuid = 0;
			ASSERT_EQ(next(h, &evt, &cpuid), MORV_SUCCESS) << h.error();
			const shaped &e = events[i];
			// The length is asserted first, so the comparison that follows covers the whole event
			// and not just a matching start.
			ASSERT_EQ(morv_event_getlen(evt), e.record.size());
			EXPECT_EQ(0, memcmp(evt, e.record.data(), e.record.size()));
			EXPECT_EQ(cpuid, e.cpuid);
			// A plain event has to bring the flags back to 0. Event 1 has flags 3 and event 2 has
			// none, so a value that stuck would show here.
			EXPECT_EQ(h.state.m_last_evt_dump_flags, e.flags);
		}
		zek_evt_hdr *evt = nullptr;
		uint16_t cpuid = 0;
		// The last block has been read whole, so the end of the file lies on a block boundary and
		// counts as MORV_EOF, not as a failure.
		EXPECT_EQ(next(h, &evt, &cpuid), MORV_EOF) << h.error();
	}
}

TEST(savefile_reader, type_outside_the_table_is_skipped)
{
	// Types on both sides of the table's end, with whether the event is handed out. ZEK_EVENT_MAX
	// - 1 is the last one kept.
	const struct
	{
		uint32_t type;
		bool kept;
	} cases[] = {
	    {ZEK_EVENT_MAX - 1, true},
	    {ZEK_EVENT_MAX, false},
	    {ZEK_EVENT_MAX + 1, false},
	    {400, false},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.type);
		bytes first = make_event(static_cast<uint16_t>(c.type), {"x"});
		// Differs from the first event in type, time, thread and parameter, so the checks can tell
		// which of the two came back.
		bytes second = make_event(5, {"ab"}, 9, 9);
		test_handle h;
		ASSERT_EQ(h.open(file_with({}, concat({event_block(first), event_block(second)}))),
		          MORV_SUCCESS);
		zek_evt_hdr *evt = nullptr;
		uint16_t cpuid = 0;
		// A skipped event is not reported: the first call to next then already returns the second
		// event. Opening succeeds either way, even with the unknown type in the first event block.
		if(c.kept)
		{
			ASSERT_EQ(next(h, &evt, &cpuid), MORV_SUCCESS) << h.error();
			EXPECT_EQ(0, memcmp(evt, first.data(), first.size()));
		}
		ASSERT_EQ(next(h, &evt, &cpuid), MORV_SUCCESS) << h.error();
		EXPECT_EQ(0, memcmp(evt, second.data(), second.size()));
		// Shows that one event, or two for a kept type, is all that is handed out.
		EXPECT_EQ(next(h, &evt, &cpuid), MORV_EOF);
	}
}

// An event named as in the event table, with its parameters, to be written in the version 1 layout
// and compared in the version 2 layout.
struct v1_case
{
	const char *event;
	std::vector<std::string> params;
};

void PrintTo(const v1_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "event", c.event, "params", c.params);
}

// The cases run through a fixture of their own because their names are built from the event and
// its number of parameters.
class savefile_v1_event : public ::testing::TestWithParam<v1_case>
{
};

// A version 1 record has no parameter count. The reader works it out and puts it in, which makes
// the header 4 bytes longer, so the result has to equal the same event built in the newer layout.
TEST_P(savefile_v1_event, converted_in_place)
{
	const v1_case &c = GetParam();
	const uint16_t type = event_type_named(c.event);
	// For these two the length stated in the record is 3 bytes more than the parameters take, and
	// the conversion has to take them off again.
	const bool shrinks = strcmp(c.event, "notification") == 0 || strcmp(c.event, "infra") == 0;
	// Such records were written 3 bytes longer than their content.
	bytes v1 = make_v1_event(type, c.params, shrinks ? 3 : 0);
	if(shrinks)
	{
		// The stated length already counts 3 more bytes. Adding them makes the record as long as
		// it claims, so it fits its block.
		v1.resize(v1.size() + 3, 0);
	}
	for(uint32_t flagged : {0u, 1u})
	{
		SCOPED_TRACE(flagged);
		// The first two bytes are CPU id 4, low byte first. The flagged form puts the 4 bytes of
		// the flags, 0x21, between it and the record.
		bytes block =
		    flagged ? make_block(MORV_EVF_BLOCK_TYPE, concat({{4, 0, 0x21, 0, 0, 0}, v1}))
		            : make_block(MORV_EV_BLOCK_TYPE, concat({{4, 0}, v1}));
		test_handle h;
		ASSERT_EQ(h.open(file_with({}, block)), MORV_SUCCESS) << h.error();
		zek_evt_hdr *evt = nullptr;
		uint16_t cpuid = 0;
		ASSERT_EQ(next(h, &evt, &cpuid), MORV_SUCCESS) << h.error();
		EXPECT_EQ(cpuid, 4);
		EXPECT_EQ(h.state.m_last_evt_dump_flags, flagged ? 0x21u : 0u);
		// Built with the time 7 and thread 8 that the version 1 helper is expected to write, so
		// that the whole record can be compared, header included.
		bytes want = make_event(type, c.params, 7, 8);
		EXPECT_EQ(morv_event_getlen(evt), want.size());
		EXPECT_EQ(morv_event_get_nparams(evt), c.params.size());
		EXPECT_EQ(0, memcmp(evt, want.data(), want.size()));
		if(shrinks)
		{
			// The count adds 4 bytes and the surplus takes away 3, so the converted event is 1
			// byte longer than the padded version 1 record.
			EXPECT_EQ(morv_event_getlen(evt), v1.size() + 1);
		}
	}
}

// The open event appears with three and with two parameters: the count has to come from the
// record's length, not from the number the event has today.
INSTANTIATE_TEST_SUITE_P(events, savefile_v1_event,
                         ::testing::Values(v1_case{"notification", {"id", "some text"}},
                                           v1_case{"open", {"12345678", "/p", "flag"}},
                                           v1_case{"open", {"12345678", "/p"}},
                                           v1_case{"infra", {"a", "b", "c", "d"}}),
                         [](const ::testing::TestParamInfo<v1_case> &info) {
	                         // The count is part of the name because gtest needs unique names and
	                         // open is listed twice, giving open_3 and open_2.
	                         return std::string(info.param.event) + "_" +
	                                std::to_string(info.param.params.size());
                         });

TEST(savefile_reader, v1_event_without_a_fitting_count)
{
	const uint16_t type = event_type_named("open");
	// The record states 5 bytes more than its single 8-byte parameter needs. No number of
	// parameters accounts for that length, and open is not one of the events whose surplus is
	// tolerated.
	bytes v1 = make_v1_event(type, {"abcdefgh"}, 5);
	// Supplies the 5 bytes claimed, so the record fits its block and the count is what fails, not
	// the size check.
	v1.resize(v1.size() + 5, 0);
	test_handle h;
	ASSERT_EQ(h.open(file_with({}, make_block(MORV_EV_BLOCK_TYPE, concat({{0, 0}, v1})))),
	          MORV_SUCCESS);
	zek_evt_hdr *evt = nullptr;
	uint16_t cpuid = 0;
	// The file opens, as the record is converted when the event is read.
	EXPECT_EQ(next(h, &evt, &cpuid), MORV_FAILURE);
	EXPECT_EQ(h.error(), "cannot convert v1 event block to v2 (corrupted trace file - can't "
	                     "calculate nparams).");
}

TEST(savefile_reader, concatenated_files_restart_the_capture)
{
	byte_builder proc_a;
	// The two files differ in thread, 10 and 20, and in the event's time, 1 and 2, so each check
	// can tell which section the data came from.
	bytes first = file_with({make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(10))},
	                        event_block(make_event(3, {}, 1)));
	bytes second = file_with({make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(20))},
	                         event_block(make_event(3, {}, 2)));
	test_handle h;
	ASSERT_EQ(h.open(concat({first, second})), MORV_SUCCESS) << h.error();
	ASSERT_NE(morv_proc_find(&h.scan, 10), nullptr);
	zek_evt_hdr *evt = nullptr;
	uint16_t cpuid = 0;
	ASSERT_EQ(next(h, &evt, &cpuid), MORV_SUCCESS);
	EXPECT_EQ(morv_event_get_ts(evt), 1u);
	// The second file's section header stands where an event is expected. It is reported to the
	// caller, who decides whether to go on with the next section.
	ASSERT_EQ(next(h, &evt, &cpuid), MORV_UNEXPECTED_BLOCK);
	// The 8 bytes are the block header already looked at. The restart depends on this number to
	// begin at the section header and not behind it.
	EXPECT_EQ(h.state.m_unexpected_block_readsize, 8u);

	// The old process table is emptied by the caller before the restart reads the new one.
	// Afterwards thread 10 is gone and thread 20 is there.
	morv_proc_free_table(&h.scan);
	ASSERT_EQ(morv_savefile_restart(&h.state), MORV_SUCCESS) << h.error();
	EXPECT_EQ(morv_proc_find(&h.scan, 10), nullptr);
	EXPECT_NE(morv_proc_find(&h.scan, 20), nullptr);
	ASSERT_EQ(next(h, &evt, &cpuid), MORV_SUCCESS);
	EXPECT_EQ(morv_event_get_ts(evt), 2u);
	EXPECT_EQ(next(h, &evt, &cpuid), MORV_EOF);
}

TEST(savefile_reader, start_offset_skips_the_first_file)
{
	// Both files have the same shape, so the event's time is what shows where reading began.
	bytes first = file_with({}, event_block(make_event(3, {}, 1)));
	bytes second = file_with({}, event_block(make_event(3, {}, 2)));
	test_handle h;
	h.scan.m_capture = true;
	// The offset is the size of the first file, which is where the second one's section header
	// lies. Any other place would be refused as a section header.
	ASSERT_EQ(
	    morv_savefile_attach_reader(&h.state, reader_on(concat({first, second})), first.size()),
	    MORV_SUCCESS)
	    << h.error();
	zek_evt_hdr *evt = nullptr;
	uint16_t cpuid = 0;
	ASSERT_EQ(next(h, &evt, &cpuid), MORV_SUCCESS);
	EXPECT_EQ(morv_event_get_ts(evt), 2u);
	// The position counts from the start of the whole stream, with the skipped part included, and
	// gives what was consumed, not how far the read-ahead has gone.
	EXPECT_EQ(morv_ftell(&h.state), static_cast<int64_t>(first.size() + second.size()));
}

TEST(savefile_reader, process_entries_longer_shorter_and_padded)
{
	// Entry 1 carries 6 unknown trailing bytes; entry 2 ends right after
	// root; padding of 1 to 3 bytes follows.
	bytes body = concat({v9_entry(1, bytes(6, 0xEE)), v9_entry(2, {}, 4 + 1 + 24)});
	// Makes sure the block really ends in padding. The reader has to take the 1 to 3 leftover
	// bytes as the end of the list and not as the start of another entry.
	ASSERT_NE(morv_block_padding(body.size()), 0u);
	test_handle h;
	ASSERT_EQ(h.open(file_with({make_block(MORV_PL_BLOCK_TYPE_V9, body)})), MORV_SUCCESS)
	    << h.error();
	// Finding thread 2 shows that the reader went by the first entry's stated length and stepped
	// over the 6 unknown bytes.
	const morv_threadinfo *t1 = morv_proc_find(&h.scan, 1);
	const morv_threadinfo *t2 = morv_proc_find(&h.scan, 2);
	ASSERT_NE(t1, nullptr);
	ASSERT_NE(t2, nullptr);
	EXPECT_EQ(t1->loginuid, 77u);
	EXPECT_TRUE(t1->exe_writable);
	EXPECT_EQ(t1->cap_effective, 0xcu);
	// The 29 bytes cut off are the login uid (4), the writable mark (1) and three capability sets
	// (24). Fields missing from an entry get defaults: UINT32_MAX for the login uid, false and 0
	// for the rest.
	EXPECT_EQ(t2->loginuid, UINT32_MAX);
	EXPECT_FALSE(t2->exe_writable);
	EXPECT_EQ(t2->cap_inheritable, 0u);
	EXPECT_EQ(t2->cap_permitted, 0u);
	EXPECT_EQ(t2->cap_effective, 0u);
	// Root is the last field the short entry still has, so it has to be read in full.
	EXPECT_STREQ(t2->root, "/");
}

// A block type and the version of the entry layout it stands for.
struct legacy_case
{
	uint32_t block_type;
	int version;
};

void PrintTo(const legacy_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "block_type", c.block_type, "version", c.version);
}

class savefile_legacy_proclist : public ::testing::TestWithParam<legacy_case>
{
};

// Builds one entry as its version lays it out, then checks each added field for its value or for
// its default. Fields were inserted in the middle as well as added at the end, so reading one too
// many or too few would garble those behind it.
TEST_P(savefile_legacy_proclist, fields_by_version)
{
	const int v = GetParam().version;
	byte_builder e;
	// The thread, process and parent ids. These versions have no entry length in front, so the
	// version is all that tells the reader where an entry ends.
	e.u64(33).u64(30).u64(1);
	if(v >= 6)
	{
		// The session id, from version 6 on. It goes before the texts, and so does the process
		// group id that version 8 adds after it.
		e.u64(5);
	}
	if(v >= 8)
	{
		e.u64(6);
	}
	e.str("sh").str("/bin/sh");
	if(v >= 7)
	{
		// The executable's path, from version 7 on, lies between the executable and the args.
		e.str("/usr/bin/sh");
	}
	// The args hold a zero byte between two arguments, hence the explicit length of 4: a plain
	// literal would stop at "-c".
	e.str(std::string("-c\0x", 4)).str("/tmp").u64(64).u32(1).u32(2).u32(3);
	if(v >= 2)
	{
		// Three memory sizes and the two page fault counters, from version 2 on. The last, 14, is
		// the one checked below.
		e.u32(10).u32(11).u32(12).u64(13).u64(14);
	}
	if(v >= 3)
	{
		e.str("E=1");
	}
	if(v >= 4)
	{
		// The thread's and process's ids inside their namespace, then the cgroups, from version 4
		// on.
		e.u64(3).u64(4).str("cpu=/");
	}
	if(v >= 5)
	{
		e.str("/root");
	}
	test_handle h;
	ASSERT_EQ(h.open(file_with({make_block(GetParam().block_type, e.data)})), MORV_SUCCESS)
	    << h.error();
	const morv_threadinfo *t = morv_proc_find(&h.scan, 33);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->pid, 30u);
	EXPECT_STREQ(t->comm, "sh");
	// Compared by length, since a comparison of C strings would stop at the zero byte and miss the
	// last argument.
	EXPECT_EQ(std::string(t->args, t->args_len), std::string("-c\0x", 4));
	EXPECT_STREQ(t->cwd, "/tmp");
	EXPECT_EQ(t->uid, 2u);
	// An id the version lacks becomes the largest value rather than 0, which keeps it apart from a
	// real id. The namespace thread id below uses -1 in the same way.
	EXPECT_EQ(t->sid, v >= 6 ? 5u : UINT64_MAX);
	EXPECT_EQ(t->vpgid, v >= 8 ? 6u : UINT64_MAX);
	EXPECT_STREQ(t->exepath, v >= 7 ? "/usr/bin/sh" : "");
	EXPECT_EQ(t->pfminor, v >= 2 ? 14u : 0u);
	EXPECT_EQ(t->env_len, v >= 3 ? 3 : 0);
	EXPECT_EQ(t->vtid, v >= 4 ? 3 : -1);
	EXPECT_EQ(t->cgroups_len, v >= 4 ? 5 : 0);
	EXPECT_STREQ(t->root, v >= 5 ? "/root" : "");
	// None of these versions carries a login uid, so the default holds for all the rows.
	EXPECT_EQ(t->loginuid, UINT32_MAX);
}

// Versions 1 to 3 are each known under two block types, and both have to be read with the same
// layout.
INSTANTIATE_TEST_SUITE_P(
    versions, savefile_legacy_proclist,
    ::testing::Values(legacy_case{0x202, 1}, legacy_case{0x8000ABCD, 1}, legacy_case{0x207, 2},
                      legacy_case{0x8013ABCD, 2}, legacy_case{0x209, 3}, legacy_case{0x8014ABCD, 3},
                      legacy_case{0x210, 4}, legacy_case{0x211, 5}, legacy_case{0x212, 6},
                      legacy_case{0x213, 7}, legacy_case{0x214, 8}),
    [](const ::testing::TestParamInfo<legacy_case> &info)
    {
	    // The block type is in the name because the version alone would repeat. The longest
	    // result, such as block_8000abcd_v1, has 17 characters and fits the buffer.
	    char name[32];
	    snprintf(name, sizeof(name), "block_%x_v%d", info.param.block_type, info.param.version);
	    return std::string(name);
    });

TEST(savefile_reader, legacy_descriptor_interface_and_user_lists)
{
	// The list starts with the thread its descriptors belong to. Each entry is then the
	// descriptor, its inode number, a type byte and details that depend on that type, so a wrong
	// guess about one entry's size would spoil the next.
	bytes fds = byte_builder()
	                .u64(5)
	                // version-1 file entry: no entry length, no device
	                .u64(3)
	                .u64(30)
	                .u8(MORV_FD_FILE_V2)
	                .u32(MORV_O_RDONLY)
	                .str("/a")
	                .u64(4)
	                .u64(40)
	                .u8(MORV_FD_IPV4_SERVER)
	                .u32(0x0100007f)
	                .u16(22)
	                .u8(MORV_L4_TCP)
	                .data;
	// The IPv4 entry takes 2 + 2 + 12 + 2 = 18 bytes and the IPv6 entry 2 + 2 + 48 + 1 = 53, so
	// the body is 71 bytes and gets 1 byte of padding. The names have no terminator in the file.
	bytes ifs = byte_builder()
	                .u16(MORV_IFINFO_IPV4_NOLINKSPEED)
	                .u16(2)
	                .u32(1)
	                .u32(2)
	                .u32(3)
	                .raw("lo")
	                .u16(MORV_IFINFO_IPV6_NOLINKSPEED)
	                .u16(1)
	                .raw(std::string(48, '\x01'))
	                .raw("x")
	                .data;
	// One user and one group without entry lengths. The home directory of 300 bytes is longer than
	// the 256 at which a user name is refused, and has to come back whole.
	bytes users = byte_builder()
	                  .u8(0)
	                  .u32(7)
	                  .u32(8)
	                  .str("u")
	                  .str(std::string(300, 'd'))
	                  .str("/bin/sh")
	                  .u8(3)
	                  .u32(9)
	                  .str("g")
	                  .data;
	test_handle h;
	// The process block comes first because the descriptor block names thread 5: a descriptor list
	// for an unknown thread makes the open fail.
	ASSERT_EQ(h.open(file_with({make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(5)),
	                            make_block(MORV_FDL_BLOCK_TYPE, fds),
	                            make_block(MORV_IL_BLOCK_TYPE, ifs),
	                            make_block(MORV_UL_BLOCK_TYPE, users)})),
	          MORV_SUCCESS)
	    << h.error();
	const morv_threadinfo *t = morv_proc_find(&h.scan, 5);
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(HASH_COUNT(t->fdlist), 2u);
	morv_fdinfo *f = nullptr;
	// The key has to be an int64_t, as uthash hashes and compares as many bytes as it is told,
	// here the size of fd.
	int64_t fd = 3;
	HASH_FIND(hh, t->fdlist, &fd, sizeof(fd), f);
	ASSERT_NE(f, nullptr);
	EXPECT_STREQ(f->info.regularinfo.fname, "/a");
	// This layout has no device field, so the device reads as 0.
	EXPECT_EQ(f->info.regularinfo.dev, 0u);
	fd = 4;
	HASH_FIND(hh, t->fdlist, &fd, sizeof(fd), f);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->info.ipv4serverinfo.port, 22);

	const morv_addrlist *il = h.scan.m_addrlist;
	ASSERT_NE(il, nullptr);
	ASSERT_EQ(il->n_v4_addrs, 1u);
	ASSERT_EQ(il->n_v6_addrs, 1u);
	EXPECT_EQ(il->v4list[0].type, MORV_IFINFO_IPV4_NOLINKSPEED);
	// The third of the three numbers written, after the address and the netmask. The link speed is
	// 0 since this entry type does not carry one.
	EXPECT_EQ(il->v4list[0].bcast, 3u);
	EXPECT_EQ(il->v4list[0].linkspeed, 0u);
	EXPECT_STREQ(il->v6list[0].ifname, "x");
	// The total includes the padding: 71 + 1 = 72 bytes.
	EXPECT_EQ(il->totlen, ifs.size() + 0u + morv_block_padding(ifs.size()));

	const morv_userlist *ul = h.scan.m_userlist;
	ASSERT_NE(ul, nullptr);
	ASSERT_EQ(ul->nusers, 1u);
	ASSERT_EQ(ul->ngroups, 1u);
	EXPECT_EQ(std::string(ul->users[0].homedir), std::string(300, 'd'));
	EXPECT_STREQ(ul->groups[0].name, "g");
}

TEST(savefile_reader, file_entry_without_room_for_a_device)
{
	// The stated length is 4 + 8 + 8 + 1 + 4 + 2 = 27 bytes plus the 2 of the name. It ends with
	// the name, so the reader has to notice from the length that no device follows and must not
	// read on into the next bytes.
	bytes fds = byte_builder()
	                .u64(5)
	                .u32(27 + 2)
	                .u64(3)
	                .u64(30)
	                .u8(MORV_FD_FILE_V2)
	                .u32(1)
	                .str("/a")
	                .data;
	test_handle h;
	ASSERT_EQ(h.open(file_with({make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(5)),
	                            make_block(MORV_FDL_BLOCK_TYPE_V2, fds)})),
	          MORV_SUCCESS)
	    << h.error();
	morv_fdinfo *f = nullptr;
	int64_t fd = 3;
	HASH_FIND(hh, morv_proc_find(&h.scan, 5)->fdlist, &fd, sizeof(fd), f);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->info.regularinfo.dev, 0u);
	EXPECT_STREQ(f->info.regularinfo.fname, "/a");
}

TEST(savefile_reader, longest_cgroups_text_fits_its_field)
{
	// As long as the field allows, and without a terminator.
	bytes cg(MORV_CGROUPS_LEN, 'g');
	byte_builder e;
	// The version 9 order: five ids, then command name, executable, its path, args and working
	// directory. The numbers and the remaining texts follow below.
	e.u64(1).u64(1).u64(0).u64(1).u64(1).str("c").str("e").str("").str("").str("/");
	e.u64(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u64(0).u64(0);
	e.str("").u64(1).u64(1).u16(MORV_CGROUPS_LEN).raw(cg.data(), cg.size()).str("/root");
	// The length at the front counts its own 4 bytes. The entry ends after root, which leaves the
	// later fields to their defaults.
	bytes entry = concat({byte_builder().u32(4 + e.data.size()).data, e.data});
	test_handle h;
	ASSERT_EQ(h.open(file_with({make_block(MORV_PL_BLOCK_TYPE_V9, entry)})), MORV_SUCCESS)
	    << h.error();
	const morv_threadinfo *t = morv_proc_find(&h.scan, 1);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->cgroups_len, MORV_CGROUPS_LEN);
	// Compared by the stored length, because a text that fills the field may have no room for a
	// terminator.
	EXPECT_EQ(std::string(t->cgroups, t->cgroups_len), std::string(MORV_CGROUPS_LEN, 'g'));
	// Root comes right after the cgroups in the file, so a correct value shows that the long text
	// was consumed exactly and did not spill over.
	EXPECT_STREQ(t->root, "/root");
}

TEST(savefile_reader, other_reader_kinds_read_nothing)
{
	test_handle h;
	morv_reader *reader = reader_on(file_with({}));
	ASSERT_EQ(h.open(file_with({})), MORV_SUCCESS);
	// Changed after a successful open, so the refusal comes from the reading calls themselves.
	// Reading, telling and seeking each have to report failure for a kind they do not know.
	h.state.m_reader->kind = 1;
	zek_evt_hdr *evt = nullptr;
	uint16_t cpuid = 0;
	EXPECT_EQ(next(h, &evt, &cpuid), MORV_FAILURE);
	EXPECT_EQ(h.error(), "error reading file: unknown morv_reader type, ernum=-1");
	EXPECT_EQ(morv_ftell(&h.state), -1);
	EXPECT_EQ(morv_fseek(&h.state, 0), -1);
	// The real kind is put back before the handle goes out of scope, since the kind decides how a
	// reader is treated.
	h.state.m_reader->kind = MORV_READER_GZFILE;
	morv_reader_close(reader);
}

TEST(savefile_reader, gzip_stream_cut_between_blocks_reports_zlib_error)
{
	const std::string path = temp_path("cut.gz");
	const bytes head = file_with({});
	gzFile f = gzopen(path.c_str(), "wb");
	gzwrite(f, head.data(), head.size());
	// A full flush writes out all pending data up to a byte boundary, so what has been written so
	// far can be inflated without the part that follows.
	gzflush(f, Z_FULL_FLUSH);
	// gzoffset gives the position in the compressed file, which is where to cut. The uncompressed
	// position would be of no use here.
	const int64_t cut = gzoffset(f);
	const bytes more = concat({simple_event(), simple_event()});
	gzwrite(f, more.data(), more.size());
	gzclose(f);
	bytes gz = read_file(path);
	unlink(path.c_str());
	// Makes sure that something is really cut off, the end of the gzip stream included.
	ASSERT_LT(cut, static_cast<int64_t>(gz.size()));
	gz.resize(cut);

	test_handle h;
	ASSERT_EQ(h.open(gz), MORV_SUCCESS) << h.error();
	zek_evt_hdr *evt = nullptr;
	uint16_t cpuid = 0;
	ASSERT_EQ(next(h, &evt, &cpuid), MORV_SUCCESS) << h.error();
	// The cut falls between two blocks, so to the block reader it looks like a proper end. Only
	// zlib knows that the stream is incomplete, and its error has to win over MORV_EOF.
	EXPECT_EQ(next(h, &evt, &cpuid), MORV_FAILURE);
	// zlib names the stream before its text.
	const std::string text = h.error();
	// The start and the end of the message are checked separately, as the name zlib puts between
	// them varies. The -5 is zlib's Z_BUF_ERROR.
	EXPECT_EQ(text.rfind("error reading file: ", 0), 0u) << text;
	EXPECT_NE(text.find("unexpected end of file, ernum=-5"), std::string::npos) << text;
}

// Concatenated captures, compressed, from a stream that cannot seek: each
// section's first block is looked at and read again without a step back, so
// the file is read forward once (a step back inflates it from its start).
// The first section is padded so that a header looked at lies across the
// read-ahead's first refill: the second section's header, then its first
// event block's; a step back from there leaves the read-ahead.
TEST(savefile_reader, concatenated_gzip_sections_are_read_forward_once)
{
	const int sections = 300;
	// The size of a section without events is also the offset of its first event block, so it
	// serves as the place of that header within a section.
	const size_t first_event_block =
	    file_with({make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(10))}, {}).size();
	// First the second section's own header is put across the refill, then the header of its first
	// event block.
	for(const size_t header_at : {size_t(0), first_event_block})
	{
		SCOPED_TRACE(header_at == 0 ? "section header" : "event block header");
		// Headers lie at multiples of 4: 4 bytes before the refill.
		const size_t across = MORV_READER_AHEAD - 4;
		// A first estimate of the padding. One section's size is where the second section starts,
		// and header_at is added to reach the header under test.
		size_t pad = across - header_at - concatenated_captures(1, 1).size();
		// Blocks are rounded up to multiples of 4 and the padding may bring framing with it, so
		// the estimate is corrected by trying.
		while(concatenated_captures(1, pad).size() + header_at < across)
		{
			++pad;
		}
		// The loop can stop beyond the target, so equality is checked. The 8-byte header then has
		// 4 bytes on each side of the refill.
		ASSERT_EQ(across, concatenated_captures(1, pad).size() + header_at);
		const bytes gz = gzip(concatenated_captures(sections, pad));

		int pipe_fds[2];
		ASSERT_EQ(0, pipe(pipe_fds));
		// The whole file is written before anything is read, by the same thread. If it did not fit
		// the pipe, the write would block for good.
		ASSERT_LT(gz.size(), 65536u) << "the pipe holds the whole file";
		ASSERT_EQ(static_cast<ssize_t>(gz.size()),
		          write(pipe_fds[1], gz.data(), gz.size()));
		// With the writing end open, the reader would wait for more data instead of seeing the
		// end.
		close(pipe_fds[1]);
		// A pipe cannot seek, so a step back that leaves the read-ahead would fail here instead of
		// just being slow.
		morv_reader *reader = morv_reader_open_fd(pipe_fds[0]);
		ASSERT_NE(nullptr, reader);

		test_handle h;
		ASSERT_EQ(morv_savefile_attach_reader(&h.state, reader, 0), MORV_SUCCESS)
		    << h.error();
		int events = 0;
		for(;;)
		{
			zek_evt_hdr *evt = nullptr;
			uint16_t cpuid = 0;
			const int rc = next(h, &evt, &cpuid);
			if(rc == MORV_SUCCESS)
			{
				// Each section has one event, and their times count up from 1, so a section that
				// was skipped or read twice shows at once.
				EXPECT_EQ(morv_event_get_ts(evt), 1u + events);
				++events;
				continue;
			}
			if(rc != MORV_UNEXPECTED_BLOCK)
			{
				EXPECT_EQ(rc, MORV_EOF) << h.error();
				break;
			}
			// The same steps as for plain concatenated files: empty the table, then restart at the
			// section header just reported.
			morv_proc_free_table(&h.scan);
			ASSERT_EQ(morv_savefile_restart(&h.state), MORV_SUCCESS) << h.error();
			// Section k, counted from 0, holds thread 10 + k. After the first event this is thread
			// 11, from the second section.
			EXPECT_NE(morv_proc_find(&h.scan, 10 + events), nullptr);
		}
		// Guards against an early end: MORV_EOF after fewer sections would pass the checks inside
		// the loop.
		EXPECT_EQ(sections, events);
	}
}

// The internal block types carry the bodies of the blocks they stand for.
TEST(savefile_reader, internal_block_types_read_like_their_blocks)
{
	// A body of 180 bytes, the size of a machine block's. Its first byte is the low byte of the
	// number of CPUs, hence the 3 checked below.
	bytes mi(180, 0);
	mi[0] = 3;
	// Descriptors, interfaces and users are given in the older layouts, which have no length in
	// front of an entry. Reading them with the newer ones would take an id or a type for a length.
	const bytes fds = byte_builder()
	                      .u64(5)
	                      .u64(4)
	                      .u64(40)
	                      .u8(MORV_FD_IPV4_SERVER)
	                      .u32(0x0100007f)
	                      .u16(22)
	                      .u8(MORV_L4_TCP)
	                      .data;
	const bytes ifs = byte_builder()
	                      .u16(MORV_IFINFO_IPV4_NOLINKSPEED)
	                      .u16(2)
	                      .u32(1)
	                      .u32(2)
	                      .u32(3)
	                      .raw("lo")
	                      .data;
	const bytes users = byte_builder().u8(1).u32(9).str("g").data;
	const uint16_t open_type = event_type_named("open");
	// The event is CPU id 2 and a version 1 record, so it has to go through the same conversion as
	// an ordinary version 1 block.
	const bytes event =
	    make_block(MORV_EV_BLOCK_TYPE_INT, concat({{2, 0}, make_v1_event(open_type, {"/p"})}));
	// The process list keeps its ordinary type. It has to come before the descriptors, which
	// belong to its thread 5.
	const bytes file = concat({section_header(), make_block(MORV_MI_BLOCK_TYPE_INT, mi),
	                           make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(5)),
	                           make_block(MORV_FDL_BLOCK_TYPE_INT, fds),
	                           make_block(MORV_IL_BLOCK_TYPE_INT, ifs),
	                           make_block(MORV_UL_BLOCK_TYPE_INT, users), event});
	test_handle h;
	ASSERT_EQ(h.open(file), MORV_SUCCESS) << h.error();
	EXPECT_EQ(h.state.m_machine_info.num_cpus, 3u);
	const morv_threadinfo *t = morv_proc_find(&h.scan, 5);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(HASH_COUNT(t->fdlist), 1u);
	ASSERT_NE(h.scan.m_addrlist, nullptr);
	EXPECT_EQ(h.scan.m_addrlist->n_v4_addrs, 1u);
	ASSERT_NE(h.scan.m_userlist, nullptr);
	EXPECT_EQ(h.scan.m_userlist->ngroups, 1u);
	zek_evt_hdr *evt = nullptr;
	uint16_t cpuid = 0;
	ASSERT_EQ(next(h, &evt, &cpuid), MORV_SUCCESS) << h.error();
	EXPECT_EQ(cpuid, 2);
	EXPECT_EQ(morv_event_get_type(evt), open_type);
	// The count is not in the record, so a value of 1 shows that the conversion took place.
	EXPECT_EQ(morv_event_get_nparams(evt), 1u);
	EXPECT_EQ(next(h, &evt, &cpuid), MORV_EOF);
}
