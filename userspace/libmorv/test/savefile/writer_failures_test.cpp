// Where a memory dump runs out of room decides the failure text: the header
// and the trailer of every state block, found from the file the same state
// makes with room to spare.
#include <cstring>
#include <map>
#include <string>
#include <zlib.h>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "savefile/morv_fd_disk.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_savefile_writer.h"
#include "savefile_test_util.h"

namespace
{
// Dumps the filled state into 1 MiB and returns just the bytes written; two tests take block
// borders or the total size from it. A failed open records a failure and gives an empty vector.
bytes full_state_file()
{
	test_handle h;
	fill_state(h);
	bytes buf(1 << 20);
	morv_dumper *d = morv_memory_dump_open(&h.state, buf.data(), buf.size());
	EXPECT_NE(d, nullptr) << h.error();
	if(d == nullptr)
	{
		return {};
	}
	// The write position is read before the close, while the dumper still exists. Shrinking the
	// vector moves none of its bytes.
	buf.resize(morv_get_memorydumper_curpos(d) - buf.data());
	morv_dump_close(d);
	return buf;
}

struct block_at
{
	uint32_t type;
	size_t start;
	size_t end;
};

// Splits the file by following each block's total length, which counts the type, a length word at
// either end and the body, so a block with an empty body has 12 bytes.
std::vector<block_at> blocks_of(const bytes &file)
{
	std::vector<block_at> out;
	for(size_t at = 0; at + 8 <= file.size();)
	{
		uint32_t type;
		uint32_t total;
		memcpy(&type, file.data() + at, 4);
		memcpy(&total, file.data() + at + 4, 4);
		// A length of 0 would keep the loop in place for ever, and one past the end would give a
		// range outside the file. Either ends the walk with the blocks found so far.
		if(total < 12 || at + total > file.size())
		{
			ADD_FAILURE() << "bad block at " << at;
			break;
		}
		out.push_back({type, at, at + total});
		at += total;
	}
	return out;
}

// Text of a failed memory-dump open whose buffer has size bytes.
std::string open_error(size_t size)
{
	test_handle h;
	fill_state(h);
	bytes buf(size);
	morv_dumper *d = morv_memory_dump_open(&h.state, buf.data(), buf.size());
	if(d != nullptr)
	{
		morv_dump_close(d);
		return "<opened>";
	}
	return h.error();
}
} // namespace

TEST(savefile_writer_failures, each_state_block_names_the_write_that_failed)
{
	const bytes file = full_state_file();
	const std::vector<block_at> blocks = blocks_of(file);
	ASSERT_FALSE(blocks.empty());
	// Header and trailer texts by block type.
	const std::map<uint32_t, std::pair<std::string, std::string>> texts = {
	    {MORV_SHB_BLOCK_TYPE, {"error writing to file   (5)", "error writing to file   (5)"}},
	    {MORV_MI_BLOCK_TYPE, {"error writing to file (MI1)", "error writing to file (MI1)"}},
	    {MORV_IL_BLOCK_TYPE_V2, {"error writing to file (IF1)", "error writing to file (IF4)"}},
	    {MORV_UL_BLOCK_TYPE_V2, {"error writing to file (IF1)", "error writing to file (IF4)"}},
	    {MORV_PL_BLOCK_TYPE_V9, {"error writing to file (1)", "error writing to file (4)"}},
	    {MORV_FDL_BLOCK_TYPE_V2,
	     {"error writing to file (fd1)", "error writing to file (fd4)"}},
	};
	// One type may have several blocks; the size of this map is the number of distinct types,
	// which the check after the loop compares.
	std::map<uint32_t, int> seen;
	// For a block of 60 bytes at 100, buffers of 108 and 160 bytes are tried: the first stops the
	// 8-byte header and the second the trailer, after everything before it went in.
	for(const block_at &b : blocks)
	{
		SCOPED_TRACE("block 0x" + std::to_string(b.type) + " at " +
		             std::to_string(b.start));
		auto t = texts.find(b.type);
		ASSERT_NE(t, texts.end()) << "a state block of an unexpected type";
		seen[b.type]++;
		// A write must end strictly before the end of the buffer: a buffer
		// ending where a write would end refuses that write.
		EXPECT_EQ(open_error(b.start + 8), t->second.first);
		EXPECT_EQ(open_error(b.end), t->second.second);
	}
	EXPECT_EQ(seen.size(), texts.size()) << "every kind of state block is written";
	// One byte more than the file is the smallest buffer that takes it whole.
	EXPECT_EQ(open_error(file.size() + 1), "<opened>");
}

TEST(savefile_writer_failures, descriptor_of_an_unknown_type_is_not_written)
{
	test_handle h;
	bytes buf(4096);
	morv_dumper *d = morv_memory_dump_open(&h.state, buf.data(), buf.size());
	ASSERT_NE(d, nullptr) << h.error();
	const uint8_t *before = morv_get_memorydumper_curpos(d);
	morv_fdinfo fdi{};
	fdi.fd = 3;
	fdi.type = static_cast<morv_fd_type>(17);
	EXPECT_EQ(morv_fd_write_to_disk(&h.state, &fdi, d, 21), MORV_FAILURE);
	EXPECT_EQ(h.error(), "Unknown fdi type 17");
	EXPECT_EQ(morv_get_memorydumper_curpos(d), before) << "nothing written";
	morv_dump_close(d);
}

TEST(savefile_writer_failures, event_block_that_does_not_fit_names_its_shape)
{
	// The event pointer looks into this vector, which must outlive the loop.
	const bytes record = make_event(3, {"abc"});
	const auto *event = reinterpret_cast<const zek_evt_hdr *>(record.data());
	struct
	{
		uint32_t flags;
		const char *text;
	} const cases[] = {
	    {0, "error writing to file (6)"},
	    {4, "error writing to file (6)"},
	    {1, "error writing to file (7)"},
	    {5, "error writing to file (7)"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.flags);
		test_handle h;
		bytes buf(record.size() + 64);
		morv_dumper *d = morv_dumper_from_memory(buf.data(), buf.size());
		ASSERT_NE(d, nullptr);
		// Room for everything but the trailer's last byte.
		int32_t block = 0;
		morv_number_of_bytes_to_write(event, 0, &block);
		// The flag value 4 changes neither size nor text, while a further flag adds 4 bytes: with
		// a block of 60 bytes, flags 0 and 4 need 60, flags 1 and 5 need 64.
		const uint64_t needed =
		    static_cast<uint64_t>(block) + ((c.flags & ~4u) != 0 ? 4 : 0);
		d->buf_end = d->buf_start + needed;
		EXPECT_EQ(morv_dump(&h.state, d, event, 0, c.flags), MORV_FAILURE);
		EXPECT_EQ(h.error(), c.text);
		// The position goes back to the start, so the second try begins where the first did,
		// whatever that one left behind.
		d->buf_pos = d->buf_start;
		d->buf_end = d->buf_start + needed + 1;
		EXPECT_EQ(morv_dump(&h.state, d, event, 0, c.flags), MORV_SUCCESS) << h.error();
		EXPECT_EQ(morv_dump_get_offset(d), static_cast<int64_t>(needed));
		morv_dump_close(d);
	}
}

TEST(savefile_writer_failures, writev_is_whole_or_refused)
{
	bytes buf(16);
	morv_dumper *d = morv_dumper_from_memory(buf.data(), buf.size());
	ASSERT_NE(d, nullptr);
	char a[] = "hello";
	char b[] = "world!!";
	iovec two[] = {{a, 5}, {b, 7}};
	EXPECT_EQ(morv_dump_writev(d, two, 2), 12);
	EXPECT_EQ(std::string(buf.begin(), buf.begin() + 12), "helloworld!!");
	// Three bytes left, the last one never used: the second piece cannot go.
	iovec more[] = {{a, 2}, {b, 2}};
	// 12 bytes used and 4 asked for would end at 16, the very end of the buffer. The first piece
	// alone would fit, yet the whole call is refused.
	EXPECT_EQ(morv_dump_writev(d, more, 2), -1);
	EXPECT_EQ(morv_dump_writev(d, more, 0), 0);
	morv_dump_close(d);
}

TEST(savefile_writer_failures, compression_needs_room_for_the_bound)
{
	const bytes src(4096, 'a');
	const uint64_t bound = compressBound(src.size());
	bytes dest(bound + 1);
	// The length goes in as the room in dest and comes back as the compressed size, so it is set
	// again before the second call.
	uint64_t len = bound;
	EXPECT_EQ(compr(dest.data(), &len, src.data(), src.size(), 6), 1);
	EXPECT_EQ(len, bound) << "unchanged on refusal";
	len = bound + 1;
	ASSERT_EQ(compr(dest.data(), &len, src.data(), src.size(), 6), 0);
	EXPECT_LT(len, src.size());
	bytes back(src.size());
	uLongf back_len = back.size();
	ASSERT_EQ(uncompress(back.data(), &back_len, dest.data(), len), Z_OK);
	EXPECT_EQ(back, src);
}

TEST(savefile_writer_failures, setup_of_a_dumper_writes_what_an_open_writes)
{
	const bytes file = full_state_file();
	test_handle h;
	fill_state(h);
	bytes buf(file.size() + 1);
	morv_dumper *d = morv_dumper_from_memory(buf.data(), buf.size());
	ASSERT_NE(d, nullptr);
	h.state.m_refresh_proc_table_when_saving = false;
	ASSERT_EQ(morv_setup_dump(&h.state, d, "name"), MORV_SUCCESS) << h.error();
	EXPECT_EQ(bytes(buf.data(), morv_get_memorydumper_curpos(d)), file);
	morv_dump_close(d);

	// Eight bytes just fail to hold the first header, and the error text carries the name given to
	// the setup.
	test_handle small;
	bytes tiny(8);
	d = morv_dumper_from_memory(tiny.data(), tiny.size());
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(morv_setup_dump(&small.state, d, "name"), MORV_FAILURE);
	EXPECT_EQ(small.error(), "error writing to file name  (5)");
	morv_dump_close(d);
}
