#include "proc/morv_proc_pack_builder.h"

#include <cstdlib>
#include <cstring>

#include "capture/morv_codes.h"
#include "proc/morv_proc_pack.h"
#include "proc/morv_proc_pack_format.h"
#include "proc/morv_scan_error.h"
#include "proc/morv_scan_state.h"

// A packed descriptor; its bytes follow the record.
struct morv_pack_builder_fd
{
	int64_t fd;
	uint32_t len;
	UT_hash_handle hh;

	uint8_t *bytes() { return reinterpret_cast<uint8_t *>(this + 1); }
};

// A packed process head and its texts, which follow the record.
struct morv_pack_builder_proc
{
	uint64_t tid;
	uint32_t len;
	uint64_t fd_bytes; // of its descriptors together
	uint32_t nfds;
	morv_pack_builder_fd *fds; // keyed by fd
	UT_hash_handle hh;

	uint8_t *bytes() { return reinterpret_cast<uint8_t *>(this + 1); }
};

namespace
{
// The table's index goes first; the records are then freed along their
// links, which the index leaves as they were.
void free_proc(morv_pack_builder_proc *proc)
{
	morv_pack_builder_fd *fd = proc->fds;
	HASH_CLEAR(hh, proc->fds);
	while(fd != nullptr)
	{
		auto *next = static_cast<morv_pack_builder_fd *>(fd->hh.next);
		free(fd);
		fd = next;
	}
	free(proc);
}

int allocation_error(morv_scan_state *handle, const char *code)
{
	morv_lasterrf(handle, "process table allocation error (%s)", code);
	return MORV_FAILURE;
}
} // namespace

int morv_pack_builder_add_proc(morv_scan_state *handle, const morv_threadinfo *tinfo)
{
	morv_pack_builder &builder = handle->m_pack_builder;
	// One hash of the tid for the look-up of a record it replaces and the
	// insert.
	unsigned hashv = 0;
	HASH_VALUE(&tinfo->tid, sizeof(tinfo->tid), hashv);
	morv_pack_builder_proc *old = nullptr;
	HASH_FIND_BYHASHVALUE(hh, builder.m_procs, &tinfo->tid, sizeof(tinfo->tid), hashv, old);
	if(old == nullptr && HASH_COUNT(builder.m_procs) >=
	                         morv_file_cap(handle->m_file_max_threads, MORV_FILE_MAX_THREADS))
	{
		handle->m_file_drops.threads++;
		return MORV_SUCCESS;
	}
	const size_t len = morv_packed_head_size(tinfo);
	auto *proc =
	    static_cast<morv_pack_builder_proc *>(malloc(sizeof(morv_pack_builder_proc) + len));
	if(proc == nullptr)
	{
		return allocation_error(handle, "fd1");
	}
	memset(proc, 0, sizeof(*proc));
	proc->tid = tinfo->tid;
	proc->len = static_cast<uint32_t>(len);
	morv_pack_head(proc->bytes(), tinfo, 0, 0);
	// As the table does: the process read last replaces the earlier one.
	if(old != nullptr)
	{
		HASH_DEL(builder.m_procs, old);
		free_proc(old);
	}
	g_morv_hash_oom = false;
	HASH_ADD_BYHASHVALUE(hh, builder.m_procs, tid, sizeof(proc->tid), hashv, proc);
	if(g_morv_hash_oom)
	{
		free(proc);
		return allocation_error(handle, "fd2");
	}
	return MORV_SUCCESS;
}

morv_pack_builder_proc *morv_pack_builder_find(morv_scan_state *handle, uint64_t tid)
{
	morv_pack_builder_proc *proc = nullptr;
	HASH_FIND(hh, handle->m_pack_builder.m_procs, &tid, sizeof(tid), proc);
	return proc;
}

int morv_pack_builder_add_fd(morv_scan_state *handle, morv_pack_builder_proc *proc,
                             const morv_fdinfo *fdi)
{
	// One hash of the number for the look-up of a record it replaces and
	// the insert.
	unsigned hashv = 0;
	HASH_VALUE(&fdi->fd, sizeof(fdi->fd), hashv);
	morv_pack_builder_fd *old = nullptr;
	HASH_FIND_BYHASHVALUE(hh, proc->fds, &fdi->fd, sizeof(fdi->fd), hashv, old);
	if(old == nullptr && proc->nfds >= morv_file_cap(handle->m_file_max_fds, MORV_FILE_MAX_FDS))
	{
		handle->m_file_drops.fds++;
		return MORV_SUCCESS;
	}
	const size_t len = morv_packed_fd_size(fdi);
	auto *fd = static_cast<morv_pack_builder_fd *>(malloc(sizeof(morv_pack_builder_fd) + len));
	if(fd == nullptr)
	{
		return allocation_error(handle, "fd1");
	}
	memset(fd, 0, sizeof(*fd));
	fd->fd = fdi->fd;
	fd->len = static_cast<uint32_t>(len);
	morv_pack_fd(fd->bytes(), fdi);
	// As the table does: the descriptor read last replaces the earlier one.
	if(old != nullptr)
	{
		HASH_DEL(proc->fds, old);
		proc->fd_bytes -= old->len;
		proc->nfds--;
		free(old);
	}
	g_morv_hash_oom = false;
	HASH_ADD_BYHASHVALUE(hh, proc->fds, fd, sizeof(fd->fd), hashv, fd);
	if(g_morv_hash_oom)
	{
		free(fd);
		return allocation_error(handle, "fd2");
	}
	proc->fd_bytes += len;
	proc->nfds++;
	return MORV_SUCCESS;
}

int morv_pack_builder_finish(morv_scan_state *handle)
{
	morv_pack_builder &builder = handle->m_pack_builder;
	if(builder.m_procs == nullptr)
	{
		return MORV_SUCCESS;
	}
	const morv_proc_pack *old = handle->m_proc_pack;
	size_t size = old != nullptr ? old->m_size : 0;
	for(morv_pack_builder_proc *p = builder.m_procs; p != nullptr;
	    p = static_cast<morv_pack_builder_proc *>(p->hh.next))
	{
		size += p->len + p->fd_bytes;
	}
	auto *pack = static_cast<morv_proc_pack *>(malloc(sizeof(morv_proc_pack)));
	auto *data = static_cast<uint8_t *>(malloc(size));
	if(pack == nullptr || data == nullptr)
	{
		free(pack);
		free(data);
		return allocation_error(handle, "pack");
	}
	uint8_t *out = data;
	pack->m_count = old != nullptr ? old->m_count : 0;
	if(old != nullptr)
	{
		memcpy(out, old->m_data, old->m_size);
		out += old->m_size;
	}
	morv_pack_builder_proc *p = builder.m_procs;
	HASH_CLEAR(hh, builder.m_procs);
	while(p != nullptr)
	{
		auto *next = static_cast<morv_pack_builder_proc *>(p->hh.next);
		uint8_t *head = out;
		memcpy(out, p->bytes(), p->len);
		out += p->len;
		morv_packed_head_set_totals(head, p->len + p->fd_bytes, p->nfds);
		for(morv_pack_builder_fd *fd = p->fds; fd != nullptr;
		    fd = static_cast<morv_pack_builder_fd *>(fd->hh.next))
		{
			memcpy(out, fd->bytes(), fd->len);
			out += fd->len;
		}
		pack->m_count++;
		// Given back as it is joined, so the two forms are never held whole
		// together.
		free_proc(p);
		p = next;
	}
	pack->m_data = data;
	pack->m_size = size;
	morv_proc_pack_free(handle);
	handle->m_proc_pack = pack;
	return MORV_SUCCESS;
}

void morv_pack_builder_free(morv_pack_builder *builder)
{
	morv_pack_builder_proc *p = builder->m_procs;
	HASH_CLEAR(hh, builder->m_procs);
	while(p != nullptr)
	{
		auto *next = static_cast<morv_pack_builder_proc *>(p->hh.next);
		free_proc(p);
		p = next;
	}
}
