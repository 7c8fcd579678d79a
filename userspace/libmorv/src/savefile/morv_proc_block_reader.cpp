// Process-list and descriptor-list blocks of every version into the
// handle's process table, its pack being read, or to its process callback.
#include <cstdlib>
#include <cstring>

#include "capture/morv_codes.h"
#include "fds/morv_fds.h"
#include "proc/morv_proc_pack_builder.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_record_arena.h"
#include "proc/morv_scan_error.h"
#include "savefile/morv_block_input.h"
#include "savefile/morv_fd_disk.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_savefile_reader.h"
#include "savefile/morv_span_input.h"

namespace
{
constexpr uint16_t k_short_text_max = 1024;
constexpr uint16_t k_long_text_max = 4096;

int proclist_version(uint32_t block_type)
{
	switch(block_type)
	{
	case MORV_PL_BLOCK_TYPE_V1:
	case MORV_PL_BLOCK_TYPE_V1_INT:
		return 1;
	case MORV_PL_BLOCK_TYPE_V2:
	case MORV_PL_BLOCK_TYPE_V2_INT:
		return 2;
	case MORV_PL_BLOCK_TYPE_V3:
	case MORV_PL_BLOCK_TYPE_V3_INT:
		return 3;
	case MORV_PL_BLOCK_TYPE_V4:
		return 4;
	case MORV_PL_BLOCK_TYPE_V5:
		return 5;
	case MORV_PL_BLOCK_TYPE_V6:
		return 6;
	case MORV_PL_BLOCK_TYPE_V7:
		return 7;
	case MORV_PL_BLOCK_TYPE_V8:
		return 8;
	default:
		return 9;
	}
}

// What packing reads of a record reused for it: every field it packs, and
// each text empty (a version leaves some out), at a fraction of the cost of
// clearing the whole fixed-size record.
void clear_for_packing(morv_threadinfo *t)
{
	t->tid = t->pid = t->ptid = 0;
	t->fdlimit = 0;
	t->flags = t->uid = t->gid = 0;
	t->vmsize_kb = t->vmrss_kb = t->vmswap_kb = 0;
	t->pfmajor = t->pfminor = 0;
	t->cap_permitted = t->cap_effective = t->cap_inheritable = 0;
	t->exe_writable = false;
	for(char *text :
	    {t->comm, t->exe, t->exepath, t->args, t->env, t->cwd, t->cgroups, t->root})
	{
		text[0] = '\0';
	}
	t->args_len = t->env_len = t->cgroups_len = 0;
	t->filtered_out = 0;
	t->fdlist = nullptr;
	t->clone_ts = 0;
	t->tty = 0;
}

enum class record_kind
{
	zeroed, // fresh from the arena
	packed, // reused for packing
	handed, // reused for the callback, which may read any field
};

// The reader's defaults.
void reset_record(morv_threadinfo *tinfo, record_kind kind)
{
	if(kind == record_kind::packed)
	{
		clear_for_packing(tinfo);
	}
	else if(kind == record_kind::handed)
	{
		memset(tinfo, 0, sizeof(*tinfo));
	}
	tinfo->sid = UINT64_MAX;
	tinfo->vpgid = UINT64_MAX;
	tinfo->vtid = -1;
	tinfo->vpid = -1;
	tinfo->loginuid = UINT32_MAX;
}

// The fields of one entry of a list of version v; *entry_len is 0 before
// version 9. In is a morv_block_input or a morv_span_input.
template <typename In> bool read_entry(In *in, int v, morv_threadinfo *t, uint32_t *entry_len)
{
	*entry_len = 0;
	if(v == 9 && !in->get_value(entry_len))
	{
		return false;
	}
	if(!(in->get_value(&t->tid) && in->get_value(&t->pid) && in->get_value(&t->ptid)))
	{
		return false;
	}
	if(v >= 6 && !in->get_value(&t->sid))
	{
		return false;
	}
	if(v >= 8 && !in->get_value(&t->vpgid))
	{
		return false;
	}
	if(!(in->get_text(t->comm, sizeof(t->comm), k_short_text_max, "invalid commlen %d") &&
	     in->get_text(t->exe, sizeof(t->exe), k_short_text_max, "invalid exelen %d")))
	{
		return false;
	}
	if(v >= 7 &&
	   !in->get_text(t->exepath, sizeof(t->exepath), k_short_text_max, "invalid exepathlen %d"))
	{
		return false;
	}
	if(!(in->get_text(t->args, sizeof(t->args), k_long_text_max, "invalid argslen %d",
	                  &t->args_len) &&
	     in->get_text(t->cwd, sizeof(t->cwd), k_short_text_max, "invalid cwdlen %d") &&
	     in->get_value(&t->fdlimit) && in->get_value(&t->flags) && in->get_value(&t->uid) &&
	     in->get_value(&t->gid)))
	{
		return false;
	}
	if(v >= 2 && !(in->get_value(&t->vmsize_kb) && in->get_value(&t->vmrss_kb) &&
	               in->get_value(&t->vmswap_kb) && in->get_value(&t->pfmajor) &&
	               in->get_value(&t->pfminor)))
	{
		return false;
	}
	if(v >= 3 &&
	   !in->get_text(t->env, sizeof(t->env), k_long_text_max, "invalid envlen %d", &t->env_len))
	{
		return false;
	}
	// The cgroups field holds exactly the longest text; it is not
	// terminated then, its length says where it ends.
	if(v >= 4 && !(in->get_value(&t->vtid) && in->get_value(&t->vpid) &&
	               in->get_text(t->cgroups, sizeof(t->cgroups), k_long_text_max,
	                            "invalid cgroupslen %d", &t->cgroups_len)))
	{
		return false;
	}
	if(v >= 5 &&
	   !in->get_text(t->root, sizeof(t->root), k_short_text_max, "invalid rootlen %d"))
	{
		return false;
	}
	if(v == 9 && *entry_len != 0)
	{
		// Fields a writer may have left out: each only when the entry has room.
		if(*entry_len >= in->consumed + 4 && !in->get_value(&t->loginuid))
		{
			return false;
		}
		if(*entry_len >= in->consumed + 1)
		{
			uint8_t exe_writable = 0;
			if(!in->get_value(&exe_writable))
			{
				return false;
			}
			t->exe_writable = exe_writable != 0;
		}
		uint64_t *caps[] = {&t->cap_inheritable, &t->cap_permitted, &t->cap_effective};
		for(uint64_t *cap : caps)
		{
			if(*entry_len >= in->consumed + 8 && !in->get_value(cap))
			{
				return false;
			}
		}
	}
	return true;
}

// Hands the record to the callback, packs it, or moves it into the table
// (replacing a record of the same tid); *tinfo is then the table's.
int deliver_proc(morv_savefile_state *handle, morv_threadinfo **tinfo)
{
	morv_scan_state *scan = handle->m_scan;
	if(scan->m_proc_callback != nullptr)
	{
		scan->m_proc_callback(scan->m_proc_callback_context, scan->m_handle,
		                      static_cast<int64_t>((*tinfo)->tid), *tinfo, nullptr);
		return MORV_SUCCESS;
	}
	if(scan->m_pack_file_table)
	{
		return morv_pack_builder_add_proc(scan, *tinfo);
	}
	// One hash of the tid for both the look-up of a record it replaces and
	// the insert.
	const uint64_t tid = (*tinfo)->tid;
	unsigned hashv = 0;
	HASH_VALUE(&tid, sizeof(tid), hashv);
	morv_threadinfo *old = nullptr;
	HASH_FIND_BYHASHVALUE(hh, scan->m_proctable, &tid, sizeof(tid), hashv, old);
	if(old != nullptr)
	{
		morv_proc_delete(scan, old);
	}
	else if(HASH_COUNT(scan->m_proctable) >=
	        morv_file_cap(scan->m_file_max_threads, MORV_FILE_MAX_THREADS))
	{
		// Past the cap: the record, zeroed again, is used for the next entry.
		scan->m_file_drops.threads++;
		memset(*tinfo, 0, sizeof(**tinfo));
		return MORV_SUCCESS;
	}
	g_morv_hash_oom = false;
	HASH_ADD_BYHASHVALUE(hh, scan->m_proctable, tid, sizeof(tid), hashv, *tinfo);
	if(g_morv_hash_oom)
	{
		morv_lasterrf(scan, "process table allocation error (fd2)");
		return MORV_FAILURE;
	}
	*tinfo = nullptr;
	return MORV_SUCCESS;
}
} // namespace

int morv_read_proclist(morv_savefile_state *handle, morv_reader *reader, uint32_t block_length,
                       uint32_t block_type)
{
	morv_scan_state *scan = handle->m_scan;
	const int version = proclist_version(block_type);
	morv_block_input block{handle, reader, 0};
	morv_threadinfo *tinfo = nullptr;
	int res = MORV_SUCCESS;
	// Records kept in the table come zeroed from the arena; one heap record
	// is reused for a callback, which copies what it needs, and for packing.
	const record_kind kind = scan->m_proc_callback != nullptr ? record_kind::handed
	                         : scan->m_pack_file_table        ? record_kind::packed
	                                                          : record_kind::zeroed;
	const bool kept = kind == record_kind::zeroed;
	while(res == MORV_SUCCESS && block.consumed + 4 <= block_length)
	{
		if(tinfo == nullptr)
		{
			tinfo = static_cast<morv_threadinfo *>(
			    kept ? morv_record_arena_alloc(&scan->m_record_arena,
			                                   sizeof(morv_threadinfo))
			         : malloc(sizeof(morv_threadinfo)));
			if(tinfo == nullptr)
			{
				morv_lasterrf(scan, "process table allocation error (fd1)");
				res = MORV_FAILURE;
				break;
			}
		}
		reset_record(tinfo, kind);
		// An entry that lies whole in the read-ahead is read where it lies;
		// one that does not read so (cut, or not as its length says) is read
		// again field by field, which tells why.
		morv_span_input span{};
		uint32_t span_len = 0;
		uint32_t entry_len = 0;
		if(version == 9 && morv_span_of_entry(reader, &span, &span_len) &&
		   read_entry(&span, version, tinfo, &entry_len))
		{
			res = deliver_proc(handle, &tinfo);
			morv_reader_skip_peeked(reader, span_len);
			block.consumed += span_len;
			continue;
		}
		morv_block_input entry{handle, reader, 0};
		if(!read_entry(&entry, version, tinfo, &entry_len))
		{
			res = MORV_FAILURE;
			break;
		}
		if(!entry.within(entry_len, "proclist"))
		{
			res = MORV_FAILURE;
			break;
		}
		res = deliver_proc(handle, &tinfo);
		if(res == MORV_SUCCESS && entry_len != 0 && !entry.skip(entry_len - entry.consumed))
		{
			res = MORV_FAILURE;
		}
		block.consumed += entry.consumed;
	}
	morv_record_free(scan, tinfo);
	if(res != MORV_SUCCESS)
	{
		return res;
	}
	return block.finish(block_length, "morv_read_proclist") ? MORV_SUCCESS : MORV_FAILURE;
}

int morv_read_fdlist(morv_savefile_state *handle, morv_reader *reader, uint32_t block_length,
                     uint32_t block_type)
{
	morv_scan_state *scan = handle->m_scan;
	morv_block_input block{handle, reader, 0};
	uint64_t tid = 0;
	if(!block.get_value(&tid))
	{
		return MORV_FAILURE;
	}
	// The process the descriptors go to, in the table or being packed.
	morv_threadinfo *tinfo = nullptr;
	morv_pack_builder_proc *packed = nullptr;
	bool discard = false;
	if(scan->m_proc_callback == nullptr)
	{
		if(scan->m_pack_file_table)
		{
			packed = morv_pack_builder_find(scan, tid);
		}
		else
		{
			tinfo = morv_proc_find(scan, tid);
		}
		// The descriptors of a thread dropped at the cap go with it.
		discard = tinfo == nullptr && packed == nullptr && scan->m_file_drops.threads != 0;
		if(tinfo == nullptr && packed == nullptr && !discard)
		{
			morv_lasterrf(
			    scan,
			    "corrupted trace file. FD block references TID %lu, which doesn't "
			    "exist.",
			    static_cast<unsigned long>(tid));
			return MORV_FAILURE;
		}
	}
	const uint32_t cap = morv_file_cap(scan->m_file_max_fds, MORV_FILE_MAX_FDS);
	morv_fdinfo fdi;
	while(block.consumed + 4 <= block_length)
	{
		uint64_t nbytes = 0;
		int res = morv_fd_read_from_disk(handle, &fdi, &nbytes, block_type, reader);
		block.consumed += nbytes;
		if(res != MORV_SUCCESS)
		{
			return res;
		}
		if(scan->m_proc_callback != nullptr)
		{
			scan->m_proc_callback(scan->m_proc_callback_context, scan->m_handle,
			                      static_cast<int64_t>(tid), nullptr, &fdi);
			continue;
		}
		if(discard)
		{
			scan->m_file_drops.fds++;
			continue;
		}
		if(packed != nullptr)
		{
			if(morv_pack_builder_add_fd(scan, packed, &fdi) != MORV_SUCCESS)
			{
				return MORV_FAILURE;
			}
			continue;
		}
		// At the cap only a number already there is kept.
		if(HASH_COUNT(tinfo->fdlist) >= cap)
		{
			morv_fdinfo *known = nullptr;
			HASH_FIND(hh, tinfo->fdlist, &fdi.fd, sizeof(fdi.fd), known);
			if(known == nullptr)
			{
				scan->m_file_drops.fds++;
				continue;
			}
		}
		// The table's record holds the name's bytes only, not the whole
		// array of the scratch record.
		const size_t size = morv_fd_record_size(&fdi);
		auto *record = static_cast<morv_fdinfo *>(
		    morv_record_arena_alloc(&scan->m_record_arena, size));
		if(record == nullptr)
		{
			morv_lasterrf(scan, "process table allocation error (fd1)");
			return MORV_FAILURE;
		}
		memcpy(record, &fdi, size);
		if(morv_fd_add(scan, tinfo, record) != MORV_SUCCESS)
		{
			morv_lasterrf(scan, "process table allocation error (fd2)");
			return MORV_FAILURE;
		}
	}
	return block.finish(block_length, "morv_read_fdlist") ? MORV_SUCCESS : MORV_FAILURE;
}
