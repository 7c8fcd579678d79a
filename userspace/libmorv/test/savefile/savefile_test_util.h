// Helpers of the capture-file tests: a stand-alone handle state with its
// own tables, byte builders for crafted files and event records, and
// readers over bytes held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proc/morv_scan_state.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_reader.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_savefile_state.h"

using bytes = std::vector<uint8_t>;

// Little-endian fields appended in order.
struct byte_builder
{
	bytes data;

	byte_builder &u8(uint8_t v);
	byte_builder &u16(uint16_t v);
	byte_builder &u32(uint32_t v);
	byte_builder &u64(uint64_t v);
	byte_builder &raw(const void *p, size_t n);
	byte_builder &raw(const std::string &s);
	// 16-bit length and the bytes.
	byte_builder &str(const std::string &s);
};

// A block framed the way the writer frames it: type, total, body, padding,
// total; total_override replaces both lengths and trailer_override only
// the trailer.
bytes make_block(uint32_t type, const bytes &body, int64_t total_override = -1,
                 int64_t trailer_override = -1);
bytes section_header(uint16_t major = 1, uint16_t minor = 2, uint32_t magic = 0x1A2B3C4D);
bytes concat(const std::vector<bytes> &parts);

// A machine-information block, an event block of a record, and one of an
// event of type 3 without parameters.
bytes machine_block();
bytes event_block(const bytes &record, uint32_t type = MORV_EV_BLOCK_TYPE_V2);
bytes simple_event();
// A version-9 process entry; extra bytes go after the known fields,
// cut removes bytes from the end.
bytes v9_entry(uint64_t tid, const bytes &extra = {}, size_t cut = 0,
               const std::string &comm = "comm");
// A capture file: section header, machine information, the state blocks,
// then the events.
bytes file_with(const std::vector<bytes> &state, const bytes &events = simple_event());

// An event record with 16-bit (or, when large, 32-bit) parameter lengths.
bytes make_event(uint16_t type, const std::vector<std::string> &params, uint64_t ts = 1,
                 uint64_t tid = 2, bool large = false);
// A version-1 record: 22-byte header, 16-bit lengths, the bytes.
bytes make_v1_event(uint16_t type, const std::vector<std::string> &params, int32_t len_adjust = 0);
uint16_t event_type_named(const char *name);

// The data in gzip form, as the writer's compressed files are.
bytes gzip(const bytes &plain);
// count captures one after the other, capture i with thread 10 + i and one
// event of time stamp 1 + i; the first event carries first_pad bytes of
// parameter when first_pad is not 0 (to move the later sections).
bytes concatenated_captures(int count, size_t first_pad = 0);
// A version-2 descriptor-list block of thread tid: count files, numbered
// from first on.
bytes descriptor_block(uint64_t tid, int64_t first, int64_t count);
// A reader over an in-memory copy of data (gzip or plain).
morv_reader *reader_on(const bytes &data);
bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &data);
// A fresh path in the test's temporary directory.
std::string temp_path(const std::string &name);

// A handle state that owns its scan state and last-error text.
struct test_handle
{
	char lasterr[MORV_LASTERR_LEN] = {};
	morv_scan_state scan;
	morv_savefile_state state;

	test_handle();
	~test_handle();
	test_handle(const test_handle &) = delete;
	test_handle &operator=(const test_handle &) = delete;

	std::string error() const { return lasterr; }
	// Opens data as a capture file: the attach result.
	int open(const bytes &data);
};

// Adds a thread record with distinct field values to the table.
morv_threadinfo *add_thread(morv_scan_state *scan, uint64_t tid, uint64_t pid,
                            const std::string &comm);
morv_fdinfo *add_fd(morv_scan_state *scan, morv_threadinfo *tinfo, int64_t fd, morv_fd_type type);

// An event as handed to the writer.
struct dumped_event
{
	bytes record;
	uint16_t cpuid;
	uint32_t flags;
};

// Two processes and one filtered out, descriptors of every kind, interfaces
// (IPv4 and IPv6) and users with a 1,000-byte home directory.
void fill_state(test_handle &h);
// Regular, flagged, large and large flagged events.
std::vector<dumped_event> sample_events();
// Dumps the events through d, each expected to succeed.
void dump_events(test_handle &h, morv_dumper *d, const std::vector<dumped_event> &events);
// The capture file the writer makes in memory of fill_state's state and the
// events; empty when the dumper cannot open.
bytes write_in_memory(const std::vector<dumped_event> &events);
