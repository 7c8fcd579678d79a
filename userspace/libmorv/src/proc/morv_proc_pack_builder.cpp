#include "proc/morv_proc_pack_builder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capture/morv_codes.h"
#include "proc/morv_key_hash.h"
#include "proc/morv_proc_pack.h"
#include "proc/morv_proc_pack_format.h"
#include "proc/morv_scan_error.h"
#include "proc/morv_scan_state.h"

// A packed descriptor in its process's list; its bytes follow the entry.
struct morv_pack_builder_fd
{
	int64_t fd;
	morv_pack_builder_fd *next; // in the table's order
	uint32_t len;
	uint32_t dead; // replaced by a later entry of the same number

	uint8_t *bytes() { return reinterpret_cast<uint8_t *>(this + 1); }
};

// A packed process head and its texts, which follow the record.
struct morv_pack_builder_proc
{
	uint64_t tid;
	uint32_t len;
	uint64_t fd_bytes; // of its live descriptors together
	uint32_t nfds;     // live
	// The descriptors in the order the table keeps them: a number read
	// again marks its entry dead and goes last.
	morv_pack_builder_fd *first;
	morv_pack_builder_fd *last;
	int64_t max_fd; // of every entry, once there is one
	// The live entries by number, open addressing; made only for a process
	// with more descriptors than a scan of the list suits.
	morv_pack_builder_fd **index;
	uint32_t index_mask;
	morv_pack_builder_proc *next_indexed; // the processes with an index
	UT_hash_handle hh;

	uint8_t *bytes() { return reinterpret_cast<uint8_t *>(this + 1); }
};

// A block the builder's records are cut from; all are given back together
// when the processes are joined, instead of one by one.
struct morv_pack_builder_chunk
{
	morv_pack_builder_chunk *prev;
	size_t used;
	size_t capacity;

	uint8_t *data() { return reinterpret_cast<uint8_t *>(this + 1); }
};

namespace
{
// Up to this many live descriptors a process's list is scanned.
constexpr uint32_t k_scanned_fds = 32;
constexpr size_t k_chunk_size = 256 * 1024;

int allocation_error(morv_scan_state *handle, const char *code)
{
	morv_lasterrf(handle, "process table allocation error (%s)", code);
	return MORV_FAILURE;
}

// Bytes for one record, aligned for its fields; null when memory runs out.
void *chunk_alloc(morv_pack_builder *builder, size_t size)
{
	size = (size + 7) & ~static_cast<size_t>(7);
	morv_pack_builder_chunk *chunk = builder->m_chunks;
	if(chunk == nullptr || chunk->capacity - chunk->used < size)
	{
		const size_t capacity = size > k_chunk_size ? size : k_chunk_size;
		chunk = static_cast<morv_pack_builder_chunk *>(
		    malloc(sizeof(morv_pack_builder_chunk) + capacity));
		if(chunk == nullptr)
		{
			return nullptr;
		}
		chunk->prev = builder->m_chunks;
		chunk->used = 0;
		chunk->capacity = capacity;
		builder->m_chunks = chunk;
	}
	void *record = chunk->data() + chunk->used;
	chunk->used += size;
	return record;
}

// Gives back every record and index of the builder.
void free_records(morv_pack_builder *builder)
{
	while(builder->m_indexed != nullptr)
	{
		morv_pack_builder_proc *p = builder->m_indexed;
		builder->m_indexed = p->next_indexed;
		free(p->index);
	}
	while(builder->m_chunks != nullptr)
	{
		morv_pack_builder_chunk *prev = builder->m_chunks->prev;
		free(builder->m_chunks);
		builder->m_chunks = prev;
	}
}

uint32_t index_slot(const morv_pack_builder_proc *proc, int64_t fd)
{
	return static_cast<uint32_t>(morv_key_hash(static_cast<uint64_t>(fd))) & proc->index_mask;
}

// The slot of fd's live entry, or the empty slot where it would go.
morv_pack_builder_fd **index_find(morv_pack_builder_proc *proc, int64_t fd)
{
	uint32_t slot = index_slot(proc, fd);
	while(proc->index[slot] != nullptr && proc->index[slot]->fd != fd)
	{
		slot = (slot + 1) & proc->index_mask;
	}
	return &proc->index[slot];
}

// An index of the live entries with room for twice as many; false when
// memory runs out, the old index kept.
bool rebuild_index(morv_pack_builder *builder, morv_pack_builder_proc *proc)
{
	uint32_t slots = 64;
	while(slots < proc->nfds * 4)
	{
		slots *= 2;
	}
	auto *index =
	    static_cast<morv_pack_builder_fd **>(calloc(slots, sizeof(morv_pack_builder_fd *)));
	if(index == nullptr)
	{
		return false;
	}
	if(proc->index == nullptr)
	{
		proc->next_indexed = builder->m_indexed;
		builder->m_indexed = proc;
	}
	free(proc->index);
	proc->index = index;
	proc->index_mask = slots - 1;
	for(morv_pack_builder_fd *e = proc->first; e != nullptr; e = e->next)
	{
		if(e->dead == 0)
		{
			*index_find(proc, e->fd) = e;
		}
	}
	return true;
}

// fd's live entry, or null.
morv_pack_builder_fd *find_fd(morv_pack_builder_proc *proc, int64_t fd)
{
	// Lists come mostly in rising numbers: a new one is past them all.
	if(proc->first == nullptr || fd > proc->max_fd)
	{
		return nullptr;
	}
	if(proc->index != nullptr)
	{
		return *index_find(proc, fd);
	}
	for(morv_pack_builder_fd *e = proc->first; e != nullptr; e = e->next)
	{
		if(e->fd == fd && e->dead == 0)
		{
			return e;
		}
	}
	return nullptr;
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
	uint16_t text_len[MORV_PACKED_TEXTS];
	const size_t len = morv_packed_head_size(tinfo, text_len);
	auto *proc = static_cast<morv_pack_builder_proc *>(
	    chunk_alloc(&builder, sizeof(morv_pack_builder_proc) + len));
	if(proc == nullptr)
	{
		return allocation_error(handle, "fd1");
	}
	memset(proc, 0, sizeof(*proc));
	proc->tid = tinfo->tid;
	proc->len = static_cast<uint32_t>(len);
	morv_pack_head(proc->bytes(), tinfo, text_len, 0, 0);
	// As the table does: the process read last replaces the earlier one,
	// whose records stay in their chunks until the join.
	if(old != nullptr)
	{
		HASH_DEL(builder.m_procs, old);
	}
	g_morv_hash_oom = false;
	HASH_ADD_BYHASHVALUE(hh, builder.m_procs, tid, sizeof(proc->tid), hashv, proc);
	if(g_morv_hash_oom)
	{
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
	morv_pack_builder_fd *old = find_fd(proc, fdi->fd);
	if(old == nullptr && proc->nfds >= morv_file_cap(handle->m_file_max_fds, MORV_FILE_MAX_FDS))
	{
		handle->m_file_drops.fds++;
		return MORV_SUCCESS;
	}
	uint16_t name_len = 0;
	const size_t len = morv_packed_fd_size(fdi, &name_len);
	auto *fd = static_cast<morv_pack_builder_fd *>(
	    chunk_alloc(&handle->m_pack_builder, sizeof(morv_pack_builder_fd) + len));
	if(fd == nullptr)
	{
		return allocation_error(handle, "fd1");
	}
	fd->fd = fdi->fd;
	fd->next = nullptr;
	fd->len = static_cast<uint32_t>(len);
	fd->dead = 0;
	morv_pack_fd(fd->bytes(), fdi, name_len);
	if(proc->first == nullptr || fdi->fd > proc->max_fd)
	{
		proc->max_fd = fdi->fd;
	}
	(proc->first == nullptr ? proc->first : proc->last->next) = fd;
	proc->last = fd;
	// As the table does: the descriptor read last replaces the earlier one.
	if(old != nullptr)
	{
		old->dead = 1;
		proc->fd_bytes -= old->len;
		proc->nfds--;
	}
	proc->fd_bytes += len;
	proc->nfds++;
	if(proc->index != nullptr && proc->nfds * 2 <= proc->index_mask + 1)
	{
		*index_find(proc, fd->fd) = fd;
	}
	else if(proc->nfds > k_scanned_fds && !rebuild_index(&handle->m_pack_builder, proc))
	{
		return allocation_error(handle, "fd2");
	}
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
	for(; p != nullptr; p = static_cast<morv_pack_builder_proc *>(p->hh.next))
	{
		uint8_t *head = out;
		memcpy(out, p->bytes(), p->len);
		out += p->len;
		morv_packed_head_set_totals(head, p->len + p->fd_bytes, p->nfds);
		for(morv_pack_builder_fd *fd = p->first; fd != nullptr; fd = fd->next)
		{
			if(fd->dead == 0)
			{
				memcpy(out, fd->bytes(), fd->len);
				out += fd->len;
			}
		}
		pack->m_count++;
	}
	free_records(&builder);
	pack->m_data = data;
	pack->m_size = size;
	morv_proc_pack_free(handle);
	handle->m_proc_pack = pack;
	return MORV_SUCCESS;
}

void morv_pack_builder_free(morv_pack_builder *builder)
{
	HASH_CLEAR(hh, builder->m_procs);
	free_records(builder);
}
