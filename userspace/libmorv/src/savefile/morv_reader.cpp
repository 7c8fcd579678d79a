#include "savefile/morv_reader.h"

#include <algorithm>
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
	auto *reader = static_cast<morv_reader *>(calloc(1, sizeof(morv_reader)));
	if(reader == nullptr)
	{
		gzclose(file);
		return nullptr;
	}
	reader->kind = MORV_READER_GZFILE;
	reader->file = file;
	return reader;
}

bool is_gz(const morv_reader *reader)
{
	return reader != nullptr && reader->kind == MORV_READER_GZFILE && reader->file != nullptr;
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
	free(reader);
}

size_t morv_reader_read(morv_reader *reader, void *buf, size_t len)
{
	if(!is_gz(reader))
	{
		return 0;
	}
	auto *out = static_cast<char *>(buf);
	size_t done = std::min(len, reader->held_len);
	memcpy(out, reader->held, done);
	reader->held_len -= done;
	memmove(reader->held, reader->held + done, reader->held_len);
	// gzread takes an unsigned count; read larger requests in pieces.
	while(done < len)
	{
		size_t piece = len - done;
		if(piece > INT_MAX)
		{
			piece = INT_MAX;
		}
		int n = gzread(reader->file, out + done, static_cast<unsigned>(piece));
		if(n <= 0)
		{
			break;
		}
		done += static_cast<size_t>(n);
	}
	return done;
}

bool morv_reader_unread(morv_reader *reader, const void *buf, size_t len)
{
	if(!is_gz(reader) || len > MORV_READER_HELD_MAX - reader->held_len)
	{
		return false;
	}
	memmove(reader->held + len, reader->held, reader->held_len);
	memcpy(reader->held, buf, len);
	reader->held_len += len;
	return true;
}

int64_t morv_reader_seek_cur(morv_reader *reader, int64_t offset)
{
	if(!is_gz(reader))
	{
		return -1;
	}
	const auto held = static_cast<int64_t>(reader->held_len);
	if(offset >= 0 && offset <= held)
	{
		// Within the bytes put back: skip them.
		reader->held_len -= static_cast<size_t>(offset);
		memmove(reader->held, reader->held + offset, reader->held_len);
		return morv_reader_tell(reader);
	}
	reader->held_len = 0;
	return gzseek(reader->file, offset - held, SEEK_CUR);
}

int64_t morv_reader_seek_set(morv_reader *reader, int64_t offset)
{
	if(!is_gz(reader))
	{
		return -1;
	}
	reader->held_len = 0;
	return gzseek(reader->file, offset, SEEK_SET);
}

int64_t morv_reader_tell(morv_reader *reader)
{
	if(!is_gz(reader))
	{
		return -1;
	}
	const int64_t position = gztell(reader->file);
	return position < 0 ? position : position - static_cast<int64_t>(reader->held_len);
}

int64_t morv_reader_offset(morv_reader *reader)
{
	if(!is_gz(reader))
	{
		return -1;
	}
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
