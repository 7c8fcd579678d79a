#include "savefile/morv_savefile_writer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "capture/morv_codes.h"
#include "proc/morv_scan_error.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_state_writer.h"

namespace
{
const char *gz_mode(int compress)
{
	return compress == MORV_COMPRESSION_GZIP ? "wb" : "wbT";
}

bool valid_compression(morv_savefile_state *handle, int compress)
{
	if(compress != MORV_COMPRESSION_NONE && compress != MORV_COMPRESSION_GZIP)
	{
		morv_lasterrf(handle->m_scan, "invalid compression mode");
		return false;
	}
	return true;
}

bool write_section_header(morv_dumper *dumper)
{
	uint8_t block[MORV_BLOCK_FRAMING_LEN + MORV_SHB_BODY_LEN];
	const uint32_t type = MORV_SHB_BLOCK_TYPE;
	const uint32_t total = sizeof(block);
	const uint32_t magic = MORV_SHB_MAGIC;
	const uint16_t major = MORV_SHB_MAJOR;
	const uint16_t minor = MORV_SHB_MINOR;
	const uint64_t section_len = MORV_SHB_SECTION_LEN_UNKNOWN;
	memcpy(block, &type, 4);
	memcpy(block + 4, &total, 4);
	memcpy(block + 8, &magic, 4);
	memcpy(block + 12, &major, 2);
	memcpy(block + 14, &minor, 2);
	memcpy(block + 16, &section_len, 8);
	memcpy(block + 24, &total, 4);
	return morv_dump_put(dumper, block, sizeof(block));
}

// Runs the setup with the process rescan off when asked, restoring the
// handle's flag afterwards; a failed setup closes the dumper.
morv_dumper *finish_open(morv_savefile_state *handle, morv_dumper *dumper, const char *name,
                         bool skip_proc_scan)
{
	const bool refresh = handle->m_refresh_proc_table_when_saving;
	if(skip_proc_scan)
	{
		handle->m_refresh_proc_table_when_saving = false;
	}
	int res = morv_setup_dump(handle, dumper, name);
	handle->m_refresh_proc_table_when_saving = refresh;
	if(res != MORV_SUCCESS)
	{
		morv_dump_close(dumper);
		return nullptr;
	}
	return dumper;
}

morv_dumper *open_stdout(morv_savefile_state *handle, int compress)
{
	int fd = dup(STDOUT_FILENO);
	if(fd < 0)
	{
		morv_lasterrf(handle->m_scan, "can't open %s", "-");
		return nullptr;
	}
	gzFile file = gzdopen(fd, gz_mode(compress));
	if(file == nullptr)
	{
		close(fd);
		morv_lasterrf(handle->m_scan, "can't open %s", "standard output");
		return nullptr;
	}
	morv_dumper *dumper = morv_dumper_from_gzfile(file);
	if(dumper == nullptr)
	{
		morv_lasterrf(handle->m_scan, "can't open %s", "standard output");
	}
	return dumper;
}

morv_dumper *open_path(morv_savefile_state *handle, const char *fname, int compress)
{
	int fd = open(fname, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	gzFile file = fd >= 0 ? gzdopen(fd, gz_mode(compress)) : nullptr;
	if(file == nullptr)
	{
		if(fd >= 0)
		{
			close(fd);
		}
		morv_lasterrf(handle->m_scan, "can't open %s", fname);
		return nullptr;
	}
	morv_dumper *dumper = morv_dumper_from_gzfile(file);
	if(dumper == nullptr)
	{
		morv_lasterrf(handle->m_scan, "can't open %s", fname);
	}
	return dumper;
}
} // namespace

morv_dumper *morv_dump_open(morv_savefile_state *handle, const char *fname, int compress,
                            bool skip_proc_scan)
{
	if(!valid_compression(handle, compress))
	{
		return nullptr;
	}
	const bool to_stdout = strcmp(fname, "-") == 0;
	morv_dumper *dumper =
	    to_stdout ? open_stdout(handle, compress) : open_path(handle, fname, compress);
	if(dumper == nullptr)
	{
		return nullptr;
	}
	return finish_open(handle, dumper, to_stdout ? "standard output" : fname, skip_proc_scan);
}

morv_dumper *morv_dump_open_fd(morv_savefile_state *handle, int fd, int compress,
                               bool skip_proc_scan)
{
	if(!valid_compression(handle, compress))
	{
		return nullptr;
	}
	gzFile file = gzdopen(fd, gz_mode(compress));
	if(file == nullptr)
	{
		morv_lasterrf(handle->m_scan, "can't open fd %d", fd);
		return nullptr;
	}
	morv_dumper *dumper = morv_dumper_from_gzfile(file);
	if(dumper == nullptr)
	{
		morv_lasterrf(handle->m_scan, "can't open fd %d", fd);
		return nullptr;
	}
	return finish_open(handle, dumper, "", skip_proc_scan);
}

morv_dumper *morv_memory_dump_open(morv_savefile_state *handle, uint8_t *buf, uint64_t size)
{
	morv_dumper *dumper = morv_dumper_from_memory(buf, size);
	if(dumper == nullptr)
	{
		morv_lasterrf(handle->m_scan,
		              "morv_dump_memory_open memory allocation failure (1)");
		return nullptr;
	}
	return finish_open(handle, dumper, "", true);
}

int morv_setup_dump(morv_savefile_state *handle, morv_dumper *dumper, const char *fname)
{
	if(!write_section_header(dumper))
	{
		morv_lasterrf(handle->m_scan, "error writing to file %s  (5)", fname);
		return MORV_FAILURE;
	}
	return morv_write_state_blocks(handle, dumper);
}

int morv_dump(morv_savefile_state *handle, morv_dumper *dumper, const zek_evt_hdr *event,
              uint16_t cpuid, uint32_t flags)
{
	const bool large = (flags & MORV_DUMP_FLAG_LARGE_PAYLOAD) != 0;
	flags &= ~MORV_DUMP_FLAG_LARGE_PAYLOAD;
	const bool with_flags = flags != 0;
	const uint32_t type = with_flags
	                          ? (large ? MORV_EVF_BLOCK_TYPE_V2_LARGE : MORV_EVF_BLOCK_TYPE_V2)
	                          : (large ? MORV_EV_BLOCK_TYPE_V2_LARGE : MORV_EV_BLOCK_TYPE_V2);
	const uint32_t evt_len = morv_event_getlen(event);
	const uint64_t body = sizeof(cpuid) + (with_flags ? sizeof(flags) : 0) + uint64_t{evt_len};
	const uint32_t total = morv_block_total_len(body);

	uint8_t head[14];
	memcpy(head, &type, 4);
	memcpy(head + 4, &total, 4);
	memcpy(head + 8, &cpuid, 2);
	uint32_t head_len = 10;
	if(with_flags)
	{
		memcpy(head + 10, &flags, 4);
		head_len = 14;
	}
	uint8_t tail[7] = {};
	const uint32_t pad = morv_block_padding(body);
	memcpy(tail + pad, &total, 4);

	if(!(morv_dump_put(dumper, head, head_len) && morv_dump_put(dumper, event, evt_len) &&
	     morv_dump_put(dumper, tail, pad + 4)))
	{
		morv_lasterrf(handle->m_scan, with_flags ? "error writing to file (7)"
		                                         : "error writing to file (6)");
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

int morv_number_of_bytes_to_write(const zek_evt_hdr *event, uint16_t cpuid, int32_t *bytes)
{
	*bytes = static_cast<int32_t>(
	    morv_block_total_len(sizeof(cpuid) + uint64_t{morv_event_getlen(event)}));
	return MORV_SUCCESS;
}
