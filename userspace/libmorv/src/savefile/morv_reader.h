// The source of a capture file's bytes: a file or descriptor read through
// zlib's gzip layer, which passes a plain stream through unchanged. Kind 0
// is the only kind; any other reads nothing, so the file readers report it
// with their own texts.
//
// Reads come from a read-ahead of the stream, refilled a whole buffer at a
// time: a capture file is read in pieces of a few bytes each (a block's
// header, then its body), and a call into the gzip layer per piece costs
// more than the copy. The gzip layer itself reads the same amount ahead, so
// a reader on a pipe waits for no more bytes than it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <zlib.h>

constexpr int32_t MORV_READER_GZFILE = 0;
// Bytes read ahead: what the gzip layer fetches at a time with its default
// buffer (32 KiB here), and the least it reads straight into ours; a smaller
// read goes through its buffer, a copy of every byte.
constexpr uint32_t MORV_READER_AHEAD = 32768;
// Bytes morv_reader_unread may put back in front of the read-ahead.
constexpr uint32_t MORV_READER_HELD_MAX = 16;
// The read-ahead's room: a refill for a peek reads a whole MORV_READER_AHEAD
// behind the fewer bytes still unread, so the gzip layer still reads
// straight into it.
constexpr uint32_t MORV_READER_ROOM = 2 * MORV_READER_AHEAD + MORV_READER_HELD_MAX;

struct morv_reader
{
	int32_t kind;
	gzFile file;
	// The read-ahead: bytes [pos, end) are the stream's next ones.
	uint8_t *ahead;
	uint32_t pos;
	uint32_t end;
};

// A reader on a path or an open descriptor (which it then owns); null when
// the gzip layer cannot open it (the descriptor then stays the caller's).
morv_reader *morv_reader_open_file(const char *path);
morv_reader *morv_reader_open_fd(int fd);
// Closes the stream (and its descriptor) and frees the record.
void morv_reader_close(morv_reader *reader);

// Bytes read: fewer at the end of the file, 0 at its end or on error.
size_t morv_reader_read_through(morv_reader *reader, void *buf, size_t len);
inline size_t morv_reader_read(morv_reader *reader, void *buf, size_t len)
{
	if(reader != nullptr && reader->kind == MORV_READER_GZFILE &&
	   len <= reader->end - reader->pos)
	{
		memcpy(buf, reader->ahead + reader->pos, len);
		reader->pos += static_cast<uint32_t>(len);
		return len;
	}
	return morv_reader_read_through(reader, buf, len);
}
// The stream's next len bytes (len at most MORV_READER_AHEAD) side by side
// in the read-ahead, left unread: *at points at them until the next call on
// the reader, so a block is used where it lies, without a copy. Fewer only
// at the end of the stream or on an error. reader is not null.
size_t morv_reader_peek_through(morv_reader *reader, size_t len, uint8_t **at);
inline size_t morv_reader_peek(morv_reader *reader, size_t len, uint8_t **at)
{
	if(len <= reader->end - reader->pos)
	{
		*at = reader->ahead + reader->pos;
		return len;
	}
	return morv_reader_peek_through(reader, len, at);
}
// Steps over n of the bytes the last peek gave.
inline void morv_reader_skip_peeked(morv_reader *reader, size_t n)
{
	reader->pos += static_cast<uint32_t>(n);
}
// Puts back the len bytes just read, so that the next reads return them
// first: a look at a block's header costs no backward seek, which in a
// compressed file inflates it again from its start. False, with nothing put
// back, when the read-ahead has no room for them.
bool morv_reader_unread(morv_reader *reader, const void *buf, size_t len);
// Relative and absolute seeks of the uncompressed stream: the new
// position, or -1. A backward seek in a compressed file reads it again.
int64_t morv_reader_seek_cur(morv_reader *reader, int64_t offset);
int64_t morv_reader_seek_set(morv_reader *reader, int64_t offset);
int64_t morv_reader_tell(morv_reader *reader);
// Offset in the underlying file (compressed bytes), or -1.
int64_t morv_reader_offset(morv_reader *reader);
// The gzip layer's error text; *errnum 0 when there was no error.
const char *morv_reader_error(morv_reader *reader, int *errnum);
