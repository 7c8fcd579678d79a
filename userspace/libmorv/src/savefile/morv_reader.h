// The source of a capture file's bytes: a file or descriptor read through
// zlib's gzip layer, which passes a plain stream through unchanged. Kind 0
// is the only kind; any other reads nothing, so the file readers report it
// with their own texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <zlib.h>

constexpr int32_t MORV_READER_GZFILE = 0;

constexpr size_t MORV_READER_HELD_MAX = 16;

struct morv_reader
{
	int32_t kind;
	gzFile file;
	// Bytes put back by morv_reader_unread, read again before the stream's.
	uint8_t held[MORV_READER_HELD_MAX];
	size_t held_len;
};

// A reader on a path or an open descriptor (which it then owns); null when
// the gzip layer cannot open it (the descriptor then stays the caller's).
morv_reader *morv_reader_open_file(const char *path);
morv_reader *morv_reader_open_fd(int fd);
// Closes the stream (and its descriptor) and frees the record.
void morv_reader_close(morv_reader *reader);

// Bytes read: fewer at the end of the file, 0 at its end or on error.
size_t morv_reader_read(morv_reader *reader, void *buf, size_t len);
// Puts back the len bytes just read, so that the next reads return them
// first: a look at a block's header costs no backward seek, which in a
// compressed file inflates it again from its start. False, with nothing put
// back, past MORV_READER_HELD_MAX bytes held.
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
