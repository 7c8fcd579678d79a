// Where a memory dump runs out of room decides the failure text: the header
// and the trailer of every state block, found from the file the same state
// makes with room to spare.
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "savefile/morv_fd_disk.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_savefile_writer.h"
#include "savefile_test_util.h"

namespace
{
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

std::vector<block_at> blocks_of(const bytes &file)
{
	std::vector<block_at> out;
	for(size_t at = 0; at + 8 <= file.size();)
	{
		uint32_t type;
		uint32_t total;
		memcpy(&type, file.data() + at, 4);
		memcpy(&total, file.data() + at + 4, 4);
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
	std::map<uint32_t, int> seen;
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
