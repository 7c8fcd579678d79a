// One open dump: a gzip-layer file (compressed, or plain through the "T"
// mode) or the caller's memory buffer. The byte sink of the capture-file
// writer; it knows nothing of blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/uio.h>
#include <zlib.h>

constexpr uint32_t MORV_DUMPER_FILE = 0;
constexpr uint32_t MORV_DUMPER_MEMORY = 1;

// Compression modes of the dump opens.
constexpr int MORV_COMPRESSION_NONE = 0;
constexpr int MORV_COMPRESSION_GZIP = 1;

struct morv_dumper
{
	gzFile file; // null for a memory dump
	uint32_t kind;
	// Memory dumps only: the caller's buffer, next byte to write, its end.
	uint8_t *buf_start;
	uint8_t *buf_pos;
	uint8_t *buf_end;
};

// A file dumper on an open gzip file (which it then owns); null when it
// cannot be allocated (the file is then closed).
morv_dumper *morv_dumper_from_gzfile(gzFile file);
// A memory dumper on size bytes at buf; null when it cannot be allocated.
morv_dumper *morv_dumper_from_memory(uint8_t *buf, uint64_t size);

// len, or -1 when a memory dump has no room (the last byte of its buffer is
// never written); for a file the count zlib reports, 0 on error.
int64_t morv_dump_write(morv_dumper *dumper, const void *buf, uint32_t len);
// The sum of the lengths, or -1 as soon as one piece is not written whole.
int64_t morv_dump_writev(morv_dumper *dumper, const struct iovec *iov, int iovcnt);

// Bytes written so far: compressed size for a file, used bytes for memory.
int64_t morv_dump_get_offset(morv_dumper *dumper);
// Uncompressed position for a file, used bytes for memory.
int64_t morv_dump_ftell(morv_dumper *dumper);
// zlib's status of a full flush for a file; 1 for memory (nothing to flush).
int morv_dump_flush(morv_dumper *dumper);
// Closes a file dump's file (and descriptor) and frees the dumper.
void morv_dump_close(morv_dumper *dumper);
uint8_t *morv_get_memorydumper_curpos(morv_dumper *dumper);

// Compresses src into dest at level when zlib's bound for srclen is below
// *destlen; 0 and the compressed size in *destlen, else 1.
int compr(uint8_t *dest, uint64_t *destlen, const uint8_t *src, uint64_t srclen, int level);

// True when all len bytes went out.
inline bool morv_dump_put(morv_dumper *dumper, const void *buf, uint32_t len)
{
	return morv_dump_write(dumper, buf, len) == static_cast<int64_t>(len);
}

// Zero bytes that bring n written bytes to a multiple of 4.
bool morv_dump_put_padding(morv_dumper *dumper, uint64_t n);
