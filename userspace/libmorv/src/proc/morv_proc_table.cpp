#include "proc/morv_proc_table.h"

#include <cstdlib>

#include "capture/morv_codes.h"
#include "fds/morv_fds.h"
#include "proc/morv_proc_pack.h"
#include "proc/morv_scan_error.h"

morv_threadinfo *morv_proc_alloc(morv_scan_state *handle)
{
	auto *tinfo = static_cast<morv_threadinfo *>(calloc(1, sizeof(morv_threadinfo)));
	if(tinfo == nullptr)
	{
		morv_lasterrf(handle, "process table allocation error (1)");
	}
	return tinfo;
}

void morv_proc_free(morv_scan_state *handle, morv_threadinfo *tinfo)
{
	if(tinfo == nullptr)
	{
		return;
	}
	morv_fd_free_proc_fd_table(handle, tinfo);
	morv_record_free(handle, tinfo);
}

int morv_proc_add(morv_scan_state *handle, uint64_t tid, morv_threadinfo *tinfo)
{
	tinfo->tid = tid;
	g_morv_hash_oom = false;
	HASH_ADD(hh, handle->m_proctable, tid, sizeof(tinfo->tid), tinfo);
	if(g_morv_hash_oom)
	{
		morv_lasterrf(handle, "Could not add tid to hash table");
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

int morv_fd_add(morv_scan_state *handle, morv_threadinfo *tinfo, morv_fdinfo *fdinfo)
{
	// One hash of the number for both the look-up of a record it replaces
	// and the insert.
	unsigned hashv = 0;
	HASH_VALUE(&fdinfo->fd, sizeof(fdinfo->fd), hashv);
	morv_fdinfo *old = nullptr;
	HASH_FIND_BYHASHVALUE(hh, tinfo->fdlist, &fdinfo->fd, sizeof(fdinfo->fd), hashv, old);
	if(old != nullptr)
	{
		HASH_DEL(tinfo->fdlist, old);
		morv_record_free(handle, old);
	}
	g_morv_hash_oom = false;
	HASH_ADD_BYHASHVALUE(hh, tinfo->fdlist, fd, sizeof(fdinfo->fd), hashv, fdinfo);
	if(g_morv_hash_oom)
	{
		morv_lasterrf(handle, "Could not add fd to hash table");
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

morv_threadinfo *morv_proc_find(morv_scan_state *handle, uint64_t tid)
{
	morv_threadinfo *tinfo = nullptr;
	HASH_FIND(hh, handle->m_proctable, &tid, sizeof(tid), tinfo);
	return tinfo;
}

void morv_proc_delete(morv_scan_state *handle, morv_threadinfo *tinfo)
{
	HASH_DEL(handle->m_proctable, tinfo);
	morv_proc_free(handle, tinfo);
}

void morv_proc_free_records(morv_scan_state *handle)
{
	// As morv_fd_free_table: the index whole, then the records along
	// their links.
	morv_threadinfo *tinfo = handle->m_proctable;
	HASH_CLEAR(hh, handle->m_proctable);
	while(tinfo != nullptr)
	{
		auto *next = static_cast<morv_threadinfo *>(tinfo->hh.next);
		morv_proc_free(handle, tinfo);
		tinfo = next;
	}
	morv_proc_pack_free(handle);
	morv_pack_builder_free(&handle->m_pack_builder);
}

void morv_proc_free_table(morv_scan_state *handle)
{
	morv_proc_free_records(handle);
	// No record of the arena is left outside the table; its block is kept
	// for the next table (a capture file's next section).
	morv_record_arena_reset(&handle->m_record_arena);
}

void morv_record_free(morv_scan_state *handle, void *record)
{
	if(!morv_record_arena_owns(&handle->m_record_arena, record))
	{
		free(record);
	}
}
