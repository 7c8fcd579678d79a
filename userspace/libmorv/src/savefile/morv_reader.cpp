/*
 * Serves reads, peeks, put-backs and seeks from a buffer held in front of a zlib stream. The
 * buffer's first end bytes are the last ones taken from zlib and pos marks how far the caller has
 * got, so the position a caller sees is gztell less end - pos. The header's inline functions
 * answer small requests; the functions here take over when the buffer runs short, and refill it.
 * Seeks and put-backs move pos where they can and leave the zlib stream alone.
 */
#include "savefile/morv_reader.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
morv_reader *wrap(gzFile file)
{
	if(file == nullptr)
	{
		return nullptr;
	}
	// calloc leaves pos and end at 0, an empty window, so the first read refills it. A failed
	// allocation also closes file, which wrap has taken over.
	auto *reader = static_cast<morv_reader *>(calloc(1, sizeof(morv_reader)));
	auto *ahead = static_cast<uint8_t *>(malloc(MORV_READER_ROOM));
	if(reader == nullptr || ahead == nullptr)
	{
		free(reader);
		free(ahead);
		gzclose(file);
		return nullptr;
	}
	reader->ahead = ahead;
	reader->kind = MORV_READER_GZFILE;
	reader->file = file;
	return reader;
}

bool is_gz(const morv_reader *reader)
{
	return reader != nullptr && reader->kind == MORV_READER_GZFILE && reader->file != nullptr;
}

// gzread in pieces of at most INT_MAX bytes, its count being unsigned.
size_t gz_read_all(gzFile file, uint8_t *out, size_t len)
{
	size_t done = 0;
	while(done < len)
	{
		size_t piece = len - done;
		if(piece > INT_MAX)
		{
			piece = INT_MAX;
		}
		int n = gzread(file, out + done, static_cast<unsigned>(piece));
		// An error gives -1 and the end of the stream 0. Both stop the loop, and bytes read before
		// still count, so a short total alone does not tell the two apart.
		if(n <= 0)
		{
			break;
		}
		done += static_cast<size_t>(n);
	}
	return done;
}

// The stream's position after the read-ahead.
int64_t ahead_end(morv_reader *reader)
{
	return gztell(reader->file);
}
} // namespace

morv_reader *morv_reader_open_file(const char *path)
{
	return wrap(gzopen(path, "rb"));
}

morv_reader *morv_reader_open_fd(int fd)
{
	gzFile file = gzdopen(fd, "rb");
	if(file == nullptr)
	{
		return nullptr;
	}
	return wrap(file);
}

void morv_reader_close(morv_reader *reader)
{
	if(reader == nullptr)
	{
		return;
	}
	if(reader->file != nullptr)
	{
		gzclose(reader->file);
	}
	free(reader->ahead);
	free(reader);
}

size_t morv_reader_read_through(morv_reader *reader, void *buf, size_t len)
{
	if(!is_gz(reader))
	{
		return 0;
	}
	auto *out = static_cast<uint8_t *>(buf);
	size_t done = reader->end - reader->pos;
	if(done > len)
	{
		done = len;
	}
	memcpy(out, reader->ahead + reader->pos, done);
	reader->pos += static_cast<uint32_t>(done);
	if(done == len)
	{
		return done;
	}
	// The window is used up. With 10 bytes held and 24 asked for, 10 are copied, the refill
	// follows, 14 more are copied and pos ends at 14.
	reader->pos = 0;
	reader->end = 0;
	// A request as large as the read-ahead goes straight to the caller.
	if(len - done >= MORV_READER_AHEAD)
	{
		return done + gz_read_all(reader->file, out + done, len - done);
	}
	reader->end =
	    static_cast<uint32_t>(gz_read_all(reader->file, reader->ahead, MORV_READER_AHEAD));
	size_t more = reader->end < len - done ? reader->end : len - done;
	memcpy(out + done, reader->ahead, more);
	reader->pos = static_cast<uint32_t>(more);
	return done + more;
}

size_t morv_reader_peek_through(morv_reader *reader, size_t len, uint8_t **at)
{
	*at = reader->ahead;
	if(!is_gz(reader))
	{
		return 0;
	}
	// Fewer than len (at most MORV_READER_AHEAD) are left: they move to the
	// front, and a whole read-ahead follows them.
	const uint32_t left = reader->end - reader->pos;
	memmove(reader->ahead, reader->ahead + reader->pos, left);
	reader->pos = 0;
	reader->end = left + static_cast<uint32_t>(gz_read_all(reader->file, reader->ahead + left,
	                                                       MORV_READER_AHEAD));
	return len < reader->end ? len : reader->end;
}

bool morv_reader_unread(morv_reader *reader, const void *buf, size_t len)
{
	if(!is_gz(reader) || reader->end - reader->pos + len > MORV_READER_ROOM)
	{
		return false;
	}
	if(reader->pos < len)
	{
		// Read across a refill: make room in front of the bytes still ahead.
		const uint32_t left = reader->end - reader->pos;
		// With pos 3, len 8 and 100 bytes ahead, those 100 move to offset 8 and end becomes 108;
		// pos then steps back to 0, where the 8 bytes go.
		memmove(reader->ahead + len, reader->ahead + reader->pos, left);
		reader->pos = static_cast<uint32_t>(len);
		reader->end = static_cast<uint32_t>(len) + left;
	}
	reader->pos -= static_cast<uint32_t>(len);
	memcpy(reader->ahead + reader->pos, buf, len);
	return true;
}

int64_t morv_reader_seek_cur(morv_reader *reader, int64_t offset)
{
	const int64_t at = morv_reader_tell(reader);
	if(at < 0)
	{
		return -1;
	}
	return morv_reader_seek_set(reader, at + offset);
}

int64_t morv_reader_seek_set(morv_reader *reader, int64_t offset)
{
	if(!is_gz(reader) || offset < 0)
	{
		return -1;
	}
	// Within the read-ahead the stream stays where it is.
	const int64_t end = ahead_end(reader);
	// Bytes already read stay in the buffer, so a short step back works too. With gztell at 40000
	// and end 7232 the buffer starts at 32768, and offset 33000 sets pos to 232.
	if(end >= 0 && offset <= end && offset >= end - reader->end)
	{
		reader->pos = static_cast<uint32_t>(offset - (end - reader->end));
		return offset;
	}
	reader->pos = 0;
	reader->end = 0;
	return gzseek(reader->file, offset, SEEK_SET);
}

int64_t morv_reader_tell(morv_reader *reader)
{
	if(!is_gz(reader))
	{
		return -1;
	}
	const int64_t end = ahead_end(reader);
	return end < 0 ? end : end - (reader->end - reader->pos);
}

int64_t morv_reader_offset(morv_reader *reader)
{
	if(!is_gz(reader))
	{
		return -1;
	}
	// Counts what zlib has consumed for the read-ahead too, so it can lie beyond the data the
	// caller has read.
	return gzoffset(reader->file);
}

const char *morv_reader_error(morv_reader *reader, int *errnum)
{
	*errnum = 0;
	if(!is_gz(reader))
	{
		*errnum = -1;
		return "unknown morv_reader type";
	}
	const char *text = gzerror(reader->file, errnum);
	return text != nullptr ? text : "";
}
