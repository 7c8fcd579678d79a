#include "savefile/morv_block_input.h"

#include <cstdlib>

#include "savefile/morv_truncated.h"

bool morv_block_input::truncated(size_t len, size_t n)
{
	MORV_TRUNCATED(handle->m_scan, MORV_SAVEFILE_SOURCE, len, n);
	return false;
}

bool morv_block_input::get_text(char *buf, size_t size, uint16_t max, const char *len_error,
                                uint16_t *len)
{
	uint16_t n = 0;
	if(!get_value(&n))
	{
		return false;
	}
	if(n > max || n > size)
	{
		morv_lasterrf(handle->m_scan, len_error, static_cast<int>(n));
		return false;
	}
	if(!get(buf, n))
	{
		return false;
	}
	if(n < size)
	{
		buf[n] = '\0';
	}
	if(len != nullptr)
	{
		*len = n;
	}
	return true;
}

bool morv_block_input::skip(uint64_t n)
{
	if(n == 0)
	{
		return true;
	}
	if(morv_reader_seek_cur(reader, static_cast<int64_t>(n)) < 0)
	{
		morv_lasterrf(handle->m_scan, "corrupted input file. Can't skip %u bytes.",
		              static_cast<unsigned>(n));
		return false;
	}
	consumed += n;
	return true;
}

bool morv_block_input::within(uint32_t entry_len, const char *what)
{
	if(entry_len != 0 && consumed > entry_len)
	{
		morv_lasterrf(
		    handle->m_scan,
		    "corrupted input file. Had read %lu bytes, but %s entry have length %u.",
		    static_cast<unsigned long>(consumed), what, entry_len);
		return false;
	}
	return true;
}

bool morv_block_input::finish(uint32_t block_length, const char *who)
{
	if(consumed > block_length)
	{
		morv_lasterrf(handle->m_scan, "%s read more %lu than a block %u", who,
		              static_cast<unsigned long>(consumed), block_length);
		return false;
	}
	uint8_t pad[4];
	uint64_t n = block_length - consumed;
	while(n > 0)
	{
		uint64_t piece = n < sizeof(pad) ? n : sizeof(pad);
		if(!get(pad, piece))
		{
			return false;
		}
		n -= piece;
	}
	return true;
}

bool morv_read_growing(morv_reader *reader, uint8_t **buf, uint64_t *size, uint64_t len,
                       uint64_t *got)
{
	constexpr uint64_t k_first_step = 65536;
	*got = 0;
	while(*got < len)
	{
		if(*got == *size)
		{
			uint64_t want = *size == 0 ? k_first_step : *size * 2;
			if(want > len)
			{
				want = len;
			}
			auto *grown = static_cast<uint8_t *>(realloc(*buf, want));
			if(grown == nullptr)
			{
				return false;
			}
			*buf = grown;
			*size = want;
		}
		const uint64_t limit = len < *size ? len : *size;
		size_t n = morv_reader_read(reader, *buf + *got, limit - *got);
		*got += n;
		if(n == 0)
		{
			break;
		}
	}
	return true;
}
