/*
 * Reads a capture file in two phases that share the handle. morv_read_init checks the section
 * header, loads the state blocks in front of the first event and puts that event block's header
 * back, so that morv_next_offline, called afterwards, starts on it and returns one event per call.
 * Most of the work per event is a few checks on bytes lying in the reader's buffer; a slower path
 * handles refills, version-1 records and failures. A returned event points into the reader's
 * buffer or the handle's read buffer, so it must be used before the next call. Error texts go to
 * the handle's m_scan.
 */
#include "savefile/morv_savefile_reader.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "capture/morv_codes.h"
#include "events/zek_event_info.h"
#include "proc/morv_proc_pack_builder.h"
#include "proc/morv_scan_error.h"
#include "savefile/morv_block_input.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_truncated.h"

namespace
{
// Offsets from the start of an event record. Length and type lie at the same place in both
// versions; the parameter count starts at 22, just where a version-1 header ends.
constexpr uint32_t k_evt_len_offset = 16;
constexpr uint32_t k_evt_type_offset = 20;
constexpr uint32_t k_evt_nparams_offset = 22;

// What an event block's type says of the block, as bits; 0 for a type that
// is no event block.
constexpr uint8_t k_block_event = 1;
constexpr uint8_t k_block_v1 = 2;
constexpr uint8_t k_block_flags = 4;
// The body may exceed MORV_READER_BUF_SIZE, so read_event_body lets the read buffer grow for it.
constexpr uint8_t k_block_large = 8;

// The file's own event block types lie in one short range: one load per
// block instead of a chain of comparisons.
constexpr uint32_t k_kind_range = MORV_EVF_BLOCK_TYPE_V2_LARGE - MORV_EV_BLOCK_TYPE + 1;

constexpr std::array<uint8_t, k_kind_range> event_block_kinds()
{
	// Entries not set below stay 0, which marks the other types within the range as no event
	// block: 0x205, an interface list, is index 1 and stays 0, while 0x216 is index 18.
	std::array<uint8_t, k_kind_range> kinds{};
	kinds[MORV_EV_BLOCK_TYPE - MORV_EV_BLOCK_TYPE] = k_block_event | k_block_v1;
	kinds[MORV_EVF_BLOCK_TYPE - MORV_EV_BLOCK_TYPE] =
	    k_block_event | k_block_v1 | k_block_flags;
	kinds[MORV_EV_BLOCK_TYPE_V2 - MORV_EV_BLOCK_TYPE] = k_block_event;
	kinds[MORV_EVF_BLOCK_TYPE_V2 - MORV_EV_BLOCK_TYPE] = k_block_event | k_block_flags;
	kinds[MORV_EV_BLOCK_TYPE_V2_LARGE - MORV_EV_BLOCK_TYPE] = k_block_event | k_block_large;
	kinds[MORV_EVF_BLOCK_TYPE_V2_LARGE - MORV_EV_BLOCK_TYPE] =
	    k_block_event | k_block_flags | k_block_large;
	return kinds;
}

uint8_t event_block_kind(uint32_t type)
{
	static constexpr std::array<uint8_t, k_kind_range> s_kinds = event_block_kinds();
	// Unsigned on purpose: a type below the range wraps to a huge index, as 0x202 does to
	// 0xFFFFFFFE, so the one comparison rejects both sides.
	const uint32_t i = type - MORV_EV_BLOCK_TYPE;
	if(i < k_kind_range)
	{
		return s_kinds[i];
	}
	// This type lies far outside the table's range and needs its own test. It counts as version 1
	// without flags.
	return type == MORV_EV_BLOCK_TYPE_INT ? k_block_event | k_block_v1 : 0;
}

bool valid_total(uint32_t total)
{
	// The lower bound lets callers subtract the framing length without wrapping; a total of
	// exactly 12 is a block with an empty body.
	return total >= MORV_BLOCK_FRAMING_LEN && total % 4 == 0;
}

// Takes a body at least as long as the struct. block_length excludes the framing, which the error
// text adds back to show the total as the file has it.
int read_machine_info(morv_savefile_state *handle, morv_block_input *in, uint32_t block_length)
{
	if(block_length < sizeof(morv_machine_info))
	{
		morv_lasterrf(handle->m_scan, "invalid block total length %u",
		              block_length + MORV_BLOCK_FRAMING_LEN);
		return MORV_FAILURE;
	}
	morv_machine_info info;
	if(morv_reader_read(in->reader, &info, sizeof(info)) != sizeof(info))
	{
		morv_lasterrf(handle->m_scan, "error reading from file (1)");
		return MORV_FAILURE;
	}
	// The struct was read straight from the reader, so the count kept in the block input has to be
	// advanced by hand before skip.
	in->consumed += sizeof(info);
	handle->m_machine_info = info;
	// A newer writer's extra fields.
	return in->skip(block_length - sizeof(info)) ? MORV_SUCCESS : MORV_FAILURE;
}

// Hands a block's body to the reader for its type. The caller reads the trailer right afterwards,
// so on success exactly block_length bytes must have been consumed.
int read_state_block(morv_savefile_state *handle, morv_reader *reader, uint32_t type,
                     uint32_t block_length)
{
	switch(type)
	{
	case MORV_MI_BLOCK_TYPE:
	case MORV_MI_BLOCK_TYPE_INT:
	{
		morv_block_input in{handle, reader, 0};
		return read_machine_info(handle, &in, block_length);
	}
	case MORV_PL_BLOCK_TYPE_V1:
	case MORV_PL_BLOCK_TYPE_V1_INT:
	case MORV_PL_BLOCK_TYPE_V2:
	case MORV_PL_BLOCK_TYPE_V2_INT:
	case MORV_PL_BLOCK_TYPE_V3:
	case MORV_PL_BLOCK_TYPE_V3_INT:
	case MORV_PL_BLOCK_TYPE_V4:
	case MORV_PL_BLOCK_TYPE_V5:
	case MORV_PL_BLOCK_TYPE_V6:
	case MORV_PL_BLOCK_TYPE_V7:
	case MORV_PL_BLOCK_TYPE_V8:
	case MORV_PL_BLOCK_TYPE_V9:
		return morv_read_proclist(handle, reader, block_length, type);
	case MORV_FDL_BLOCK_TYPE:
	case MORV_FDL_BLOCK_TYPE_INT:
	case MORV_FDL_BLOCK_TYPE_V2:
		return morv_read_fdlist(handle, reader, block_length, type);
	case MORV_IL_BLOCK_TYPE:
	case MORV_IL_BLOCK_TYPE_INT:
	case MORV_IL_BLOCK_TYPE_V2:
		return morv_read_iflist(handle, reader, block_length, type);
	case MORV_UL_BLOCK_TYPE:
	case MORV_UL_BLOCK_TYPE_INT:
	case MORV_UL_BLOCK_TYPE_V2:
		return morv_read_userlist(handle, reader, block_length, type);
	default:
		// An unknown type is no error: its body is stepped over by length, so files with further
		// block types still open.
		if(morv_reader_seek_cur(reader, block_length) < 0)
		{
			morv_lasterrf(
			    handle->m_scan,
			    "corrupted input file. Can't skip block of type %x and size %u.", type,
			    block_length);
			return MORV_FAILURE;
		}
		return MORV_SUCCESS;
	}
}

const zek_event_info *find_event(const char *name)
{
	for(uint32_t i = 0; i < ZEK_EVENT_MAX; i++)
	{
		if(strcmp(g_event_info[i].name, name) == 0)
		{
			return &g_event_info[i];
		}
	}
	return nullptr;
}

// Types whose version-1 records were 3 bytes shorter in the file than the
// 4-byte count makes them.
bool shrinks_on_conversion(uint16_t type)
{
	// Looked up once, on the first call. A name missing from the table gives null, which never
	// equals the address of a table entry. The caller must have checked that type is below
	// ZEK_EVENT_MAX, since it indexes the table.
	static const zek_event_info *s_notification = find_event("notification");
	static const zek_event_info *s_infra = find_event("infra");
	const zek_event_info *info = &g_event_info[type];
	return info == s_notification || info == s_infra;
}

// In place: the 22-byte version-1 header gains its 4-byte parameter count,
// found as the count whose lengths add up to the record's length.
int convert_v1_event(morv_savefile_state *handle, uint8_t *evt, uint64_t after_header)
{
	const uint16_t type = morv_load_u16(evt + k_evt_type_offset);
	// Opens a 4-byte gap at offset 22 for the count. after_header runs to the end of the block,
	// trailer included, so the buffer needs 4 spare bytes behind it.
	memmove(evt + ZEK_EVT_HDR_LEN, evt + MORV_EVT_V1_HDR_LEN, after_header);
	uint32_t len = morv_load_u32(evt + k_evt_len_offset) + 4;
	if(shrinks_on_conversion(type))
	{
		len -= 3;
	}
	memcpy(evt + k_evt_len_offset, &len, sizeof(len));
	// Starts at the table's count and goes down, since a record may hold fewer parameters than the
	// table lists. Say a 38-byte record has parameters of 4 and 8 bytes: len becomes 42, and n = 2
	// gives 26 + 4 + 12 = 42, a match. With 3 in the table, n = 3 gives at least 44 and is passed
	// over first.
	for(int64_t n = g_event_info[type].nparams; n >= 0; n--)
	{
		uint64_t sum = ZEK_EVT_HDR_LEN + 2 * static_cast<uint64_t>(n);
		// Also keeps the loop below from reading lengths beyond the record's end.
		if(sum > len)
		{
			continue;
		}
		for(int64_t i = 0; i < n; i++)
		{
			sum += morv_load_u16(evt + ZEK_EVT_HDR_LEN + 2 * i);
		}
		if(sum == len)
		{
			const auto nparams = static_cast<uint32_t>(n);
			memcpy(evt + k_evt_nparams_offset, &nparams, sizeof(nparams));
			return MORV_SUCCESS;
		}
		// Each step down in n drops a 2-byte length and the size it held, so the sum only shrinks.
		// Once it is below len, no smaller count can match.
		if(sum < len)
		{
			morv_lasterrf(handle->m_scan,
			              "cannot convert v1 event block to v2 (corrupted "
			              "trace file - can't calculate nparams).");
			return MORV_FAILURE;
		}
	}
	// At n = 0 the sum is the bare header length, which matches or fails above unless len is
	// smaller still. Only the two types that lose 3 bytes can get here, with a record of hardly
	// more than its header.
	morv_lasterrf(handle->m_scan, "cannot convert v1 event block to v2 (corrupted trace file - "
	                              "can't calculate nparams) (2).");
	return MORV_FAILURE;
}

int read_event_error(morv_savefile_state *handle, size_t got)
{
	int errnum = 0;
	const char *text = morv_reader_error(handle->m_reader, &errnum);
	// Checked before got, because a stream error also shows up as a short or empty read and would
	// otherwise pass for the end of the file or a truncation.
	if(errnum != 0)
	{
		morv_lasterrf(handle->m_scan, "error reading file: %s, ernum=%d", text, errnum);
		return MORV_FAILURE;
	}
	// Nothing left at a block boundary is the normal end; 1 to 7 bytes are a cut-off header.
	if(got == 0)
	{
		return MORV_EOF;
	}
	MORV_TRUNCATED(handle->m_scan, MORV_SAVEFILE_SOURCE, MORV_BLOCK_HEADER_LEN, got);
	return MORV_FAILURE;
}

// The rest of an event block (after its header) into the read buffer.
int read_event_body(morv_savefile_state *handle, uint8_t kind, uint32_t rest)
{
	if((kind & k_block_large) != 0)
	{
		uint64_t got = 0;
		// Buffer and size go in by address and may both change, so the caller fetches
		// m_file_evt_buf again after this returns.
		if(!morv_read_growing(handle->m_reader, &handle->m_file_evt_buf,
		                      &handle->m_file_evt_buf_size, rest, &got))
		{
			morv_lasterrf(handle->m_scan,
			              "event block length %u greater than read buffer size %zu",
			              rest, static_cast<size_t>(handle->m_file_evt_buf_size));
			return MORV_FAILURE;
		}
		if(got != rest)
		{
			MORV_TRUNCATED(handle->m_scan, MORV_SAVEFILE_SOURCE, rest, got);
			return MORV_FAILURE;
		}
		return MORV_SUCCESS;
	}
	// rest counts the trailer as well. The second test makes sure the buffer was allocated at its
	// full size before anything is read into it.
	if(rest > MORV_READER_BUF_SIZE || handle->m_file_evt_buf_size < MORV_READER_BUF_SIZE)
	{
		morv_lasterrf(handle->m_scan,
		              "event block length %u greater than NON-LARGE read buffer size %u",
		              rest, MORV_READER_BUF_SIZE);
		return MORV_FAILURE;
	}
	size_t got = morv_reader_read(handle->m_reader, handle->m_file_evt_buf, rest);
	if(got != rest)
	{
		MORV_TRUNCATED(handle->m_scan, MORV_SAVEFILE_SOURCE, rest, got);
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

// The section header's body, any bytes a newer writer added after it, and
// its trailer.
int read_section_header(morv_savefile_state *handle, morv_reader *reader, uint32_t total)
{
	// Makes the subtraction for extra below safe from wrapping. The smallest total is 12 + 16 =
	// 28, with extra 0; a total of 32 has 4 more bytes to step over.
	if(total < MORV_BLOCK_FRAMING_LEN + MORV_SHB_BODY_LEN || total % 4 != 0)
	{
		morv_lasterrf(handle->m_scan, "invalid block total length %u", total);
		return MORV_FAILURE;
	}
	uint8_t body[MORV_SHB_BODY_LEN];
	if(morv_reader_read(reader, body, sizeof(body)) != sizeof(body))
	{
		morv_lasterrf(handle->m_scan, "error reading from file (1)");
		return MORV_FAILURE;
	}
	// The block type reads the same in either byte order, so it is the magic that turns away a
	// file written with the opposite one.
	if(morv_load_u32(body) != MORV_SHB_MAGIC)
	{
		morv_lasterrf(handle->m_scan, "invalid magic number");
		return MORV_FAILURE;
	}
	// Has a status of its own, so the caller can tell a newer format from a damaged file. The
	// minor version and the section length are not looked at.
	if(morv_load_u16(body + 4) > MORV_SHB_MAJOR)
	{
		morv_lasterrf(handle->m_scan,
		              "cannot correctly parse the capture. Upgrade your version.");
		return MORV_VERSION_MISMATCH;
	}
	const uint32_t extra = total - MORV_BLOCK_FRAMING_LEN - MORV_SHB_BODY_LEN;
	uint32_t trailer = 0;
	if((extra != 0 && morv_reader_seek_cur(reader, extra) < 0) ||
	   morv_reader_read(reader, &trailer, sizeof(trailer)) != sizeof(trailer))
	{
		morv_lasterrf(handle->m_scan, "error reading from file (1)");
		return MORV_FAILURE;
	}
	if(trailer != total)
	{
		morv_lasterrf(handle->m_scan, "wrong block total length, header=%u, trailer=%u",
		              total, trailer);
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}
} // namespace

// For a caller that has already consumed the block's type and total length. The total is taken to
// be 28, so a section header with extra fields fails here on its trailer.
int morv_read_section_header(morv_savefile_state *handle, morv_reader *reader)
{
	return read_section_header(handle, reader, MORV_BLOCK_FRAMING_LEN + MORV_SHB_BODY_LEN);
}

int morv_read_init(morv_savefile_state *handle, morv_reader *reader)
{
	uint32_t header[2];
	if(morv_reader_read(reader, header, sizeof(header)) != sizeof(header))
	{
		morv_lasterrf(handle->m_scan, "error reading from file (1)");
		return MORV_FAILURE;
	}
	if(header[0] != MORV_SHB_BLOCK_TYPE)
	{
		morv_lasterrf(handle->m_scan, "invalid block type");
		return MORV_FAILURE;
	}
	int res = read_section_header(handle, reader, header[1]);
	if(res != MORV_SUCCESS)
	{
		return res;
	}
	for(;;)
	{
		if(reader == nullptr || reader->kind != MORV_READER_GZFILE)
		{
			morv_lasterrf(handle->m_scan, "no events in file");
			return MORV_FAILURE;
		}
		size_t got = morv_reader_read(reader, header, sizeof(header));
		if(got == 0)
		{
			morv_lasterrf(handle->m_scan, "no events in file");
			return MORV_FAILURE;
		}
		if(got != sizeof(header))
		{
			MORV_TRUNCATED(handle->m_scan, MORV_SAVEFILE_SOURCE, sizeof(header), got);
			return MORV_FAILURE;
		}
		const uint32_t type = header[0];
		const uint32_t total = header[1];
		// Tested before the general length check because event blocks have limits of their own,
		// applied when the event is read.
		if(event_block_kind(type) != 0)
		{
			// morv_next_offline expects to find a block's type and length first, so the 8 bytes go
			// back.
			if(!morv_reader_unread(reader, header, sizeof(header)))
			{
				morv_lasterrf(handle->m_scan, "error seeking in file");
				return MORV_FAILURE;
			}
			// The first event block ends the state blocks, so a pack being built is completed
			// here, and its result becomes the result of the whole call.
			return handle->m_scan->m_pack_file_table
			           ? morv_pack_builder_finish(handle->m_scan)
			           : MORV_SUCCESS;
		}
		if(!valid_total(total))
		{
			morv_lasterrf(handle->m_scan, "invalid block total length %u", total);
			return MORV_FAILURE;
		}
		const uint32_t block_length = total - MORV_BLOCK_FRAMING_LEN;
		if(read_state_block(handle, reader, type, block_length) != MORV_SUCCESS)
		{
			return MORV_FAILURE;
		}
		uint32_t trailer = 0;
		// Doubles as a check on the block's reader: had it consumed too few or too many bytes,
		// these 4 would hardly equal the total.
		got = morv_reader_read(reader, &trailer, sizeof(trailer));
		if(got != sizeof(trailer))
		{
			MORV_TRUNCATED(handle->m_scan, MORV_SAVEFILE_SOURCE, sizeof(trailer), got);
			return MORV_FAILURE;
		}
		if(trailer != total)
		{
			morv_lasterrf(handle->m_scan,
			              "wrong block total length, header=%u, trailer=%u", total,
			              trailer);
			return MORV_FAILURE;
		}
	}
}

namespace
{
// What read_event_block returns, besides the status codes, for an event of
// a type outside the table: read past, the caller reads the next block.
constexpr int k_skipped = -100;

// One event block with every check and the text of each failure: blocks
// not whole in the read-ahead, version-1 blocks and any that fails a check.
[[gnu::noinline]] int read_event_block(morv_savefile_state *handle, morv_reader *reader,
                                       zek_evt_hdr **event, uint16_t *cpuid)
{
	// Peeking leaves the header unread until the type is known. Each later path then steps over
	// it, except the one for an unexpected type.
	uint8_t *block = nullptr;
	const size_t got = morv_reader_peek(reader, MORV_BLOCK_HEADER_LEN, &block);
	if(got != MORV_BLOCK_HEADER_LEN)
	{
		morv_reader_skip_peeked(reader, got);
		return read_event_error(handle, got);
	}
	const uint32_t type = morv_load_u32(block);
	const uint32_t total = morv_load_u32(block + 4);
	const uint8_t kind = event_block_kind(type);
	if(kind == 0)
	{
		// Left unread for the restart, which reads the block from its start.
		handle->m_unexpected_block_readsize = MORV_BLOCK_HEADER_LEN;
		morv_lasterrf(handle->m_scan, "unexpected block type %u", type);
		return MORV_UNEXPECTED_BLOCK;
	}
	const bool v1 = (kind & k_block_v1) != 0;
	// A coarse bound that leaves out the flags; the room test further down is the exact one.
	if(total < (v1 ? MORV_EV_V1_MIN_BLOCK_LEN : MORV_EV_V2_MIN_BLOCK_LEN))
	{
		morv_reader_skip_peeked(reader, MORV_BLOCK_HEADER_LEN);
		morv_lasterrf(handle->m_scan, "block length too short %u", total);
		return MORV_FAILURE;
	}
	if(total % 4 != 0)
	{
		morv_reader_skip_peeked(reader, MORV_BLOCK_HEADER_LEN);
		morv_lasterrf(handle->m_scan, "invalid block total length %u", total);
		return MORV_FAILURE;
	}
	const uint32_t rest = total - MORV_BLOCK_HEADER_LEN;
	uint8_t *buf = nullptr;
	// A current block that fits the read-ahead is used where it lies; a
	// version-1 block is converted in the read buffer, which has room for
	// the count it gains.
	if(!v1 && total <= MORV_READER_AHEAD && morv_reader_peek(reader, total, &block) == total)
	{
		buf = block + MORV_BLOCK_HEADER_LEN;
		morv_reader_skip_peeked(reader, total);
	}
	else
	{
		// Also taken when the peek came up short: reading the body then fails too, and that
		// reports the truncation with its counts.
		morv_reader_skip_peeked(reader, MORV_BLOCK_HEADER_LEN);
		const int res = read_event_body(handle, kind, rest);
		if(res != MORV_SUCCESS)
		{
			return res;
		}
		buf = handle->m_file_evt_buf;
	}
	const bool flagged = (kind & k_block_flags) != 0;
	// The record starts after the 2-byte CPU id and, when present, the 4-byte flags.
	const uint32_t offset = flagged ? 6 : 2;
	*cpuid = morv_load_u16(buf);
	handle->m_last_evt_dump_flags = flagged ? morv_load_u32(buf + 2) : 0;

	// Room of the record: the block less its CPU id, flags and trailer.
	const uint32_t header_len = v1 ? MORV_EVT_V1_HDR_LEN : ZEK_EVT_HDR_LEN;
	// A flagged block of 44 bytes has rest 36 and room 36 - 6 - 4 = 26, just a current header. A
	// flagged version-1 block of 36 bytes passes the minimum above but has room for 18, less than
	// its 22.
	const int64_t room = static_cast<int64_t>(rest) - offset - 4;
	if(room < header_len)
	{
		morv_lasterrf(handle->m_scan, "block length too short %u", total);
		return MORV_FAILURE;
	}
	uint8_t *evt = buf + offset;
	const uint32_t evt_len = morv_load_u32(evt + k_evt_len_offset);
	if(evt_len < header_len || evt_len > room)
	{
		morv_lasterrf(handle->m_scan, "event length %u does not fit its block of %u bytes",
		              evt_len, total);
		return MORV_FAILURE;
	}
	if(morv_load_u16(evt + k_evt_type_offset) >= ZEK_EVENT_MAX)
	{
		// The block has been consumed whole by now, so the next call starts at the following one.
		return k_skipped;
	}
	if(v1)
	{
		// The conversion shifts the record 4 bytes up within the read buffer. A rest of 65536
		// passes read_event_body but not this; 65532 is the largest that does.
		if(uint64_t{rest} + 4 > MORV_READER_BUF_SIZE)
		{
			morv_lasterrf(handle->m_scan,
			              "cannot convert v1 event block to v2 (%lu greater than read "
			              "buffer size %u)",
			              static_cast<unsigned long>(uint64_t{rest} + 4),
			              MORV_READER_BUF_SIZE);
			return MORV_FAILURE;
		}
		const int res = convert_v1_event(handle, evt, rest - offset - MORV_EVT_V1_HDR_LEN);
		if(res != MORV_SUCCESS)
		{
			return res;
		}
	}
	*event = reinterpret_cast<zek_evt_hdr *>(evt);
	return MORV_SUCCESS;
}
} // namespace

namespace
{
// Block after block the long way, until one is an event to return.
[[gnu::noinline]] int next_event_the_long_way(morv_savefile_state *handle, zek_evt_hdr **event,
                                              uint16_t *cpuid)
{
	morv_reader *reader = handle->m_reader;
	// Needed before the loop, as the inline peek reads the reader's fields without a null check.
	if(reader == nullptr || reader->kind != MORV_READER_GZFILE)
	{
		morv_lasterrf(handle->m_scan, "error reading file: %s, ernum=%d",
		              "unknown morv_reader type", -1);
		return MORV_FAILURE;
	}
	for(;;)
	{
		const int rc = read_event_block(handle, reader, event, cpuid);
		// k_skipped is used up here and does not reach the caller; every other result, the end of
		// the file included, does.
		if(rc != k_skipped)
		{
			return rc;
		}
	}
}
} // namespace

int morv_next_offline(morv_savefile_state *handle, zek_evt_hdr **event, uint16_t *cpuid)
{
	// The common block, a current one whole in the read-ahead that passes
	// every check and holds an event of the table, is taken here where it
	// lies, calling nothing; any other goes the long way, which also words
	// the failures.
	morv_reader *reader = handle->m_reader;
	if(reader == nullptr || reader->kind != MORV_READER_GZFILE ||
	   reader->end - reader->pos < MORV_BLOCK_HEADER_LEN)
	{
		return next_event_the_long_way(handle, event, cpuid);
	}
	const uint32_t avail = reader->end - reader->pos;
	uint8_t *block = reader->ahead + reader->pos;
	const uint32_t total = morv_load_u32(block + 4);
	const uint8_t kind = event_block_kind(morv_load_u32(block));
	// The CPU id, and the flags when the block has them: 2 or 6 bytes.
	static_assert(k_block_flags == 4, "the flags' bit is their size");
	const uint32_t offset = 2 + (kind & k_block_flags);
	uint8_t *evt = block + MORV_BLOCK_HEADER_LEN + offset;
	// The mask demands an event block that is not version 1, which also rejects kind 0. A
	// large-payload block may pass if it lies in the buffer whole. The minimum and the multiple of
	// 4 make total at least 40, so the loads below, up to byte 36, stay inside the block.
	if((kind & (k_block_event | k_block_v1)) != k_block_event ||
	   total < MORV_EV_V2_MIN_BLOCK_LEN || total % 4 != 0 || total > avail)
	{
		return next_event_the_long_way(handle, event, cpuid);
	}
	const uint32_t evt_len = morv_load_u32(evt + k_evt_len_offset);
	// Cannot wrap: the smallest case is 40 - 12 - 6 = 22. That is less than a header, so such a
	// block goes the long way and gets its error text there.
	if(evt_len < ZEK_EVT_HDR_LEN || evt_len > total - MORV_BLOCK_FRAMING_LEN - offset ||
	   morv_load_u16(evt + k_evt_type_offset) >= ZEK_EVENT_MAX)
	{
		return next_event_the_long_way(handle, event, cpuid);
	}
	// Moved only after the last check, so that the long way, when taken, finds the block still
	// unread from its first byte.
	reader->pos += total;
	*cpuid = morv_load_u16(block + MORV_BLOCK_HEADER_LEN);
	handle->m_last_evt_dump_flags =
	    offset == 6 ? morv_load_u32(block + MORV_BLOCK_HEADER_LEN + 2) : 0;
	*event = reinterpret_cast<zek_evt_hdr *>(evt);
	return MORV_SUCCESS;
}

// Events are consumed whole, trailer included, so between two successful calls of
// morv_next_offline this is the start of the next block, in uncompressed bytes.
int64_t morv_ftell(morv_savefile_state *handle)
{
	return morv_reader_tell(handle->m_reader);
}

// Nothing here looks for a block boundary: offset has to be the start of a block, such as one
// morv_ftell gave between events, or the next read takes other bytes for a header. An event
// returned earlier should no longer be used.
int64_t morv_fseek(morv_savefile_state *handle, int64_t offset)
{
	return morv_reader_seek_set(handle->m_reader, offset);
}
