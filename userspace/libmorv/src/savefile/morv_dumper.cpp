#include "savefile/morv_dumper.h"

#include <cstdlib>
#include <cstring>

morv_dumper *morv_dumper_from_gzfile(gzFile file)
{
	auto *dumper = static_cast<morv_dumper *>(calloc(1, sizeof(morv_dumper)));
	if(dumper == nullptr)
	{
		gzclose(file);
		return nullptr;
	}
	dumper->file = file;
	dumper->kind = MORV_DUMPER_FILE;
	return dumper;
}

morv_dumper *morv_dumper_from_memory(uint8_t *buf, uint64_t size)
{
	auto *dumper = static_cast<morv_dumper *>(calloc(1, sizeof(morv_dumper)));
	if(dumper == nullptr)
	{
		return nullptr;
	}
	dumper->kind = MORV_DUMPER_MEMORY;
	dumper->buf_start = buf;
	dumper->buf_pos = buf;
	dumper->buf_end = buf + size;
	return dumper;
}

int64_t morv_dump_write(morv_dumper *dumper, const void *buf, uint32_t len)
{
	if(dumper->kind == MORV_DUMPER_MEMORY)
	{
		if(static_cast<uint64_t>(dumper->buf_end - dumper->buf_pos) <= len)
		{
			return -1;
		}
		if(len > 0)
		{
			memcpy(dumper->buf_pos, buf, len);
		}
		dumper->buf_pos += len;
		return len;
	}
	if(len == 0)
	{
		return 0;
	}
	return gzwrite(dumper->file, buf, len);
}

int64_t morv_dump_writev(morv_dumper *dumper, const struct iovec *iov, int iovcnt)
{
	int64_t total = 0;
	for(int i = 0; i < iovcnt; i++)
	{
		auto len = static_cast<uint32_t>(iov[i].iov_len);
		if(morv_dump_write(dumper, iov[i].iov_base, len) != static_cast<int64_t>(len))
		{
			return -1;
		}
		total += len;
	}
	return total;
}

int64_t morv_dump_get_offset(morv_dumper *dumper)
{
	if(dumper->kind == MORV_DUMPER_MEMORY)
	{
		return dumper->buf_pos - dumper->buf_start;
	}
	return gzoffset(dumper->file);
}

int64_t morv_dump_ftell(morv_dumper *dumper)
{
	if(dumper->kind == MORV_DUMPER_MEMORY)
	{
		return dumper->buf_pos - dumper->buf_start;
	}
	return gztell(dumper->file);
}

int morv_dump_flush(morv_dumper *dumper)
{
	if(dumper->kind == MORV_DUMPER_MEMORY)
	{
		return 1;
	}
	return gzflush(dumper->file, Z_FULL_FLUSH);
}

void morv_dump_close(morv_dumper *dumper)
{
	if(dumper == nullptr)
	{
		return;
	}
	if(dumper->kind == MORV_DUMPER_FILE && dumper->file != nullptr)
	{
		gzclose(dumper->file);
	}
	free(dumper);
}

uint8_t *morv_get_memorydumper_curpos(morv_dumper *dumper)
{
	return dumper->buf_pos;
}

int compr(uint8_t *dest, uint64_t *destlen, const uint8_t *src, uint64_t srclen, int level)
{
	if(compressBound(srclen) >= *destlen)
	{
		return 1;
	}
	uLongf out = *destlen;
	if(compress2(dest, &out, src, srclen, level) != Z_OK)
	{
		return 1;
	}
	*destlen = out;
	return 0;
}

bool morv_dump_put_padding(morv_dumper *dumper, uint64_t n)
{
	static const uint8_t zeros[4] = {};
	auto pad = static_cast<uint32_t>((4 - (n & 3)) & 3);
	return pad == 0 || morv_dump_put(dumper, zeros, pad);
}
