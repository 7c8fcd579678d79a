#include "proc/morv_proc_import.h"

#include <cstdlib>
#include <cstring>

#include "capture/morv_codes.h"
#include "proc/morv_proc_pack.h"
#include "proc/morv_proc_pack_format.h"
#include "proc/morv_scan_error.h"

namespace
{
// A packed process's descriptors as the descriptor table of its scratch
// record; the records are reused from one process to the next.
struct scratch_fds
{
	morv_fdinfo *m_records = nullptr;
	uint32_t m_capacity = 0;

	~scratch_fds() { free(m_records); }
	scratch_fds() = default;
	scratch_fds(const scratch_fds &) = delete;
	scratch_fds &operator=(const scratch_fds &) = delete;

	bool fill(morv_threadinfo *tinfo, morv_proc_pack_fds *fds)
	{
		if(fds->m_count > m_capacity)
		{
			void *grown = realloc(m_records, fds->m_count * sizeof(morv_fdinfo));
			if(grown == nullptr)
			{
				return false;
			}
			m_records = static_cast<morv_fdinfo *>(grown);
			m_capacity = fds->m_count;
		}
		for(uint32_t i = 0; i < fds->m_count; i++)
		{
			morv_fdinfo *fdi = &m_records[i];
			fds->next(fdi);
			g_morv_hash_oom = false;
			HASH_ADD(hh, tinfo->fdlist, fd, sizeof(fdi->fd), fdi);
			if(g_morv_hash_oom)
			{
				return false;
			}
		}
		return true;
	}
};

// The record as a dump writes it already: not filtered out, and every
// descriptor one the writer writes.
bool as_dumped(const morv_threadinfo *tinfo)
{
	if(tinfo->filtered_out != 0)
	{
		return false;
	}
	for(const morv_fdinfo *fdi = tinfo->fdlist; fdi != nullptr;
	    fdi = static_cast<const morv_fdinfo *>(fdi->hh.next))
	{
		if(!morv_packed_fd_written(fdi))
		{
			return false;
		}
	}
	return true;
}

int import_pack(morv_scan_state *handle, morv_proc_pack *pack, morv_proc_import_fn fn,
                void *context)
{
	auto *scratch = static_cast<morv_threadinfo *>(calloc(1, sizeof(morv_threadinfo)));
	if(scratch == nullptr)
	{
		morv_lasterrf(handle, "process table allocation error (import)");
		return MORV_FAILURE;
	}
	scratch_fds fds_table;
	morv_proc_pack_reader reader(pack);
	morv_proc_pack_fds fds{};
	// A record the consumer filtered out or whose descriptors it unset is
	// packed again over its old bytes, which it never outgrows but for a
	// consumer that lengthened a text or added a descriptor: such a record,
	// like one left as it was dumped, keeps its old bytes.
	uint8_t *out = pack->m_data;
	uint32_t count = 0;
	const uint8_t *start = reader.m_pos;
	int res = MORV_SUCCESS;
	while(reader.next(scratch, &fds))
	{
		const uint8_t *end = reader.m_pos;
		// Not in the file format: what a file's reader leaves them.
		scratch->clone_ts = 0;
		scratch->tty = 0;
		if(res == MORV_SUCCESS && !fds_table.fill(scratch, &fds))
		{
			morv_lasterrf(handle, "process table allocation error (import)");
			res = MORV_FAILURE;
		}
		bool repack = false;
		size_t n = 0;
		if(res == MORV_SUCCESS)
		{
			fn(context, scratch);
			repack = !as_dumped(scratch);
			n = repack ? morv_proc_pack_size(scratch) : 0;
		}
		if(repack && n <= static_cast<size_t>(end - out))
		{
			out = n != 0 ? morv_proc_pack_record(out, scratch, n) : out;
			count += n != 0 ? 1 : 0;
		}
		else
		{
			if(out != start)
			{
				memmove(out, start, static_cast<size_t>(end - start));
			}
			out += end - start;
			count++;
		}
		HASH_CLEAR(hh, scratch->fdlist);
		start = end;
	}
	free(scratch);
	pack->m_size = static_cast<size_t>(out - pack->m_data);
	pack->m_count = count;
	return res;
}
} // namespace

int morv_proc_import_table(morv_scan_state *handle, morv_proc_import_fn fn, void *context)
{
	if(handle->m_proc_pack != nullptr &&
	   import_pack(handle, handle->m_proc_pack, fn, context) != MORV_SUCCESS)
	{
		return MORV_FAILURE;
	}
	morv_threadinfo *tinfo;
	morv_threadinfo *tmp;
	HASH_ITER(hh, handle->m_proctable, tinfo, tmp)
	{
		fn(context, tinfo);
	}
	if(handle->m_proctable != nullptr)
	{
		morv_proc_pack_table(handle);
	}
	return MORV_SUCCESS;
}
