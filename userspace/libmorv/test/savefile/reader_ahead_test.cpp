#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "savefile/morv_reader.h"
#include "savefile_test_util.h"

namespace
{
// Bytes no two nearby positions share, so a read from the wrong place shows.
bytes numbered(size_t n)
{
	bytes data(n);
	for(size_t i = 0; i < n; ++i)
	{
		data[i] = static_cast<uint8_t>((i * 7 + i / 251) % 256);
	}
	return data;
}

bytes gzipped(const bytes &plain)
{
	const std::string path = temp_path("ahead.gz");
	gzFile out = gzopen(path.c_str(), "wb");
	gzwrite(out, plain.data(), static_cast<unsigned>(plain.size()));
	gzclose(out);
	bytes packed = read_file(path);
	unlink(path.c_str());
	return packed;
}

// One step: a read of n bytes, or a seek (relative or absolute) to offset.
struct step
{
	enum
	{
		read,
		seek_cur,
		seek_set,
	} what;
	int64_t n;
};

// Reads and seeks across, within and past the read-ahead, in a plain and a
// compressed stream: each read gives the stream's bytes at the position
// before it and tell follows every step.
TEST(reader_ahead, reads_and_seeks_give_the_streams_bytes_wherever_the_read_ahead_stands)
{
	const bytes data = numbered(3 * MORV_READER_AHEAD + 1000);
	const int64_t ahead = MORV_READER_AHEAD;
	const step steps[] = {
	    {step::read, 8},        {step::read, 100},
	    {step::seek_cur, -8},   {step::read, 8},
	    {step::seek_cur, -108}, {step::read, 3},
	    {step::read, ahead},    {step::read, 17},
	    {step::seek_cur, 500},  {step::read, ahead - 1},
	    {step::read, 2},        {step::seek_set, 5},
	    {step::read, 40},       {step::seek_set, 2 * ahead + 3},
	    {step::read, 12},       {step::seek_cur, -(ahead + 20)},
	    {step::read, 30},       {step::seek_set, 3 * ahead + 990},
	    {step::read, 100},
	};
	for(const bool compressed : {false, true})
	{
		SCOPED_TRACE(compressed ? "compressed" : "plain");
		morv_reader *reader = reader_on(compressed ? gzipped(data) : data);
		ASSERT_NE(reader, nullptr);
		int64_t at = 0;
		int index = 0;
		for(const step &s : steps)
		{
			SCOPED_TRACE("step " + std::to_string(index++));
			if(s.what == step::read)
			{
				bytes got(static_cast<size_t>(s.n));
				const size_t n = morv_reader_read(reader, got.data(), got.size());
				const size_t left = data.size() - static_cast<size_t>(at);
				ASSERT_EQ(n, std::min(got.size(), left));
				got.resize(n);
				EXPECT_EQ(got, bytes(data.begin() + at,
				                     data.begin() + at + static_cast<int64_t>(n)));
				at += static_cast<int64_t>(n);
			}
			else
			{
				const int64_t to = s.what == step::seek_cur ? at + s.n : s.n;
				EXPECT_EQ(s.what == step::seek_cur
				              ? morv_reader_seek_cur(reader, s.n)
				              : morv_reader_seek_set(reader, s.n),
				          to);
				at = to;
			}
			EXPECT_EQ(morv_reader_tell(reader), at);
		}
		// At the end nothing more is read.
		uint8_t byte = 0;
		EXPECT_EQ(morv_reader_read(reader, &byte, 1), 0u);
		morv_reader_close(reader);
	}
}

// Peeks within, across and past the read-ahead, mixed with reads: each
// gives the stream's bytes at the position side by side, leaves the
// position where it was until the peeked bytes are stepped over, and gives
// fewer only at the end of the stream.
TEST(reader_ahead, peeks_give_the_streams_next_bytes_in_one_piece_and_leave_them_unread)
{
	const bytes data = numbered(3 * MORV_READER_AHEAD + 1000);
	const size_t ahead = MORV_READER_AHEAD;
	// (read first, then peek and step over), in bytes.
	const std::pair<size_t, size_t> steps[] = {
	    {0, 8},     {0, 300},       {ahead - 400, 8},    {0, 1000},
	    {5, ahead}, {ahead / 2, 3}, {ahead / 2 - 10, 8}, {0, ahead},
	};
	for(const bool compressed : {false, true})
	{
		SCOPED_TRACE(compressed ? "compressed" : "plain");
		morv_reader *reader = reader_on(compressed ? gzipped(data) : data);
		ASSERT_NE(reader, nullptr);
		size_t at = 0;
		int index = 0;
		for(const auto &[read, peek] : steps)
		{
			SCOPED_TRACE("step " + std::to_string(index++));
			bytes got(read + 1);
			ASSERT_EQ(morv_reader_read(reader, got.data(), read), read);
			at += read;
			uint8_t *view = nullptr;
			const size_t n = morv_reader_peek(reader, peek, &view);
			ASSERT_EQ(n, std::min(peek, data.size() - at));
			EXPECT_EQ(bytes(view, view + n),
			          bytes(data.begin() + static_cast<int64_t>(at),
			                data.begin() + static_cast<int64_t>(at + n)));
			EXPECT_EQ(morv_reader_tell(reader), static_cast<int64_t>(at));
			morv_reader_skip_peeked(reader, n);
			at += n;
			EXPECT_EQ(morv_reader_tell(reader), static_cast<int64_t>(at));
		}
		uint8_t *view = nullptr;
		EXPECT_EQ(morv_reader_peek(reader, 1, &view), 0u);
		morv_reader_close(reader);
	}
}

TEST(reader_ahead, a_seek_before_the_start_fails_and_leaves_the_position)
{
	const bytes data = numbered(100);
	morv_reader *reader = reader_on(data);
	ASSERT_NE(reader, nullptr);
	uint8_t buf[10];
	ASSERT_EQ(morv_reader_read(reader, buf, sizeof(buf)), sizeof(buf));
	EXPECT_EQ(morv_reader_seek_cur(reader, -11), -1);
	EXPECT_EQ(morv_reader_seek_set(reader, -1), -1);
	EXPECT_EQ(morv_reader_tell(reader), 10);
	ASSERT_EQ(morv_reader_read(reader, buf, sizeof(buf)), sizeof(buf));
	EXPECT_EQ(bytes(buf, buf + sizeof(buf)), bytes(data.begin() + 10, data.begin() + 20));
	morv_reader_close(reader);
}
} // namespace
