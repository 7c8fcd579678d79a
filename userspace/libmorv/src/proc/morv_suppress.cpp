#include "proc/morv_suppress.h"

#include <cstdlib>
#include <cstring>

#include "proc/morv_scan_codes.h"
#include "proc/morv_scan_error.h"

namespace
{
morv_suppressed_tid* find(morv_scan_state* handle, uint64_t tid)
{
	morv_suppressed_tid* entry = nullptr;
	HASH_FIND(hh, handle->m_suppressed_tids, &tid, sizeof(tid), entry);
	return entry;
}

bool is_suppressed_comm(morv_scan_state* handle, const char* comm)
{
	for(uint32_t i = 0; i < handle->m_suppressed_comms_count; i++)
	{
		if(strcmp(handle->m_suppressed_comms[i], comm) == 0)
		{
			return true;
		}
	}
	return false;
}
}  // namespace

int morv_update_suppressed(morv_scan_state* handle, const char* comm, uint64_t tid,
			   uint64_t ptid, bool* suppressed)
{
	*suppressed = find(handle, ptid) != nullptr || is_suppressed_comm(handle, comm);
	morv_suppressed_tid* entry = find(handle, tid);
	if(entry != nullptr)
	{
		if(!*suppressed)
		{
			HASH_DEL(handle->m_suppressed_tids, entry);
			free(entry);
		}
		return MORV_SUCCESS;
	}
	if(*suppressed)
	{
		entry = static_cast<morv_suppressed_tid*>(calloc(1, sizeof(morv_suppressed_tid)));
		if(entry == nullptr)
		{
			morv_lasterrf(handle, "can't add tid to suppressed hash table");
			return MORV_FAILURE;
		}
		entry->tid = tid;
		HASH_ADD(hh, handle->m_suppressed_tids, tid, sizeof(entry->tid), entry);
	}
	return MORV_SUCCESS;
}

bool morv_is_tid_suppressed(morv_scan_state* handle, uint64_t tid)
{
	return find(handle, tid) != nullptr;
}

void morv_remove_suppressed(morv_scan_state* handle, uint64_t tid)
{
	morv_suppressed_tid* entry = find(handle, tid);
	if(entry != nullptr)
	{
		HASH_DEL(handle->m_suppressed_tids, entry);
		free(entry);
	}
}

uint32_t morv_suppressed_count(morv_scan_state* handle)
{
	return HASH_COUNT(handle->m_suppressed_tids);
}

void morv_free_suppressed(morv_scan_state* handle)
{
	morv_suppressed_tid* entry;
	morv_suppressed_tid* tmp;
	HASH_ITER(hh, handle->m_suppressed_tids, entry, tmp)
	{
		HASH_DEL(handle->m_suppressed_tids, entry);
		free(entry);
	}
}
