// Reads of one state block's fields, counting what the block has given and
// reporting a short read with the truncation text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "savefile/morv_reader.h"
#include "savefile/morv_savefile_state.h"

struct morv_block_input
{
	morv_savefile_state *handle;
	morv_reader *reader;
	uint64_t consumed;

	// Exactly len bytes, else false with the truncation text. Inline, so a
	// field's read from the read-ahead is a copy of its constant size.
	bool get(void *buf, size_t len)
	{
		const size_t n = morv_reader_read(reader, buf, len);
		consumed += n;
		return n == len || truncated(len, n);
	}
	// Sets the truncation text for a read of len bytes that gave n; false.
	bool truncated(size_t len, size_t n);
	template <typename T> bool get_value(T *value) { return get(value, sizeof(*value)); }
	// A 16-bit length of at most max (else false with len_error, %d the
	// length) and that many bytes into buf of size bytes, terminated when
	// there is room. *len gets the length when given.
	bool get_text(char *buf, size_t size, uint16_t max, const char *len_error,
	              uint16_t *len = nullptr);
	// Moves forward n bytes, else false with "corrupted input file. Can't
	// skip %u bytes.".
	bool skip(uint64_t n);
	// True when an entry of stated length entry_len (0: not stated) has not
	// given more than that; else false with "corrupted input file. Had read
	// %lu bytes, but <what> entry have length %u.".
	bool within(uint32_t entry_len, const char *what);
	// Ends a block of block_length bytes by reading what is left of it (the
	// padding); false with "<who> read more %lu than a block %u" when more
	// than the block was consumed.
	bool finish(uint32_t block_length, const char *who);
};

// Reads up to len bytes into *buf (grown as bytes arrive, so a block that
// claims more than the file holds costs no more memory than the file);
// returns the count read. False when memory runs out.
bool morv_read_growing(morv_reader *reader, uint8_t **buf, uint64_t *size, uint64_t len,
                       uint64_t *got);
