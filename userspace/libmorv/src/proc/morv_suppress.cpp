/*
 * Keeps the suppressed thread ids in a hash table on the handle and decides for an event whether
 * it is suppressed. Exits that create a process go through update_from_process_exit, which decodes
 * ptid and comm and lets morv_update_suppressed add or remove the thread; other events only look
 * their thread up. Entries are heap-allocated and freed as they leave the table. An empty set is a
 * null table head, which the early returns test.
 */
#include "proc/morv_suppress.h"

#include <cstdlib>
#include <cstring>

#include "capture/morv_codes.h"
#include "proc/morv_scan_error.h"

namespace
{
morv_suppressed_tid *find(morv_scan_state *handle, uint64_t tid)
{
	morv_suppressed_tid *entry = nullptr;
	HASH_FIND(hh, handle->m_suppressed_tids, &tid, sizeof(tid), entry);
	return entry;
}

constexpr uint16_t k_procexit_enter = 186;
constexpr uint32_t k_ptid_param = 5;
constexpr uint32_t k_comm_param = 13;

bool is_suppressed_comm(morv_scan_state *handle, const char *comm)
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
} // namespace

// The parent is looked up before the thread's own entry, so suppression passes down one generation
// per event: with 40 in the set, a child 50 of 40 is added whatever its name, and children of 50
// follow. The flag is written even when adding the entry fails.
int morv_update_suppressed(morv_scan_state *handle, const char *comm, uint64_t tid, uint64_t ptid,
                           bool *suppressed)
{
	*suppressed = find(handle, ptid) != nullptr || is_suppressed_comm(handle, comm);
	morv_suppressed_tid *entry = find(handle, tid);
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
		entry = static_cast<morv_suppressed_tid *>(calloc(1, sizeof(morv_suppressed_tid)));
		if(entry == nullptr)
		{
			morv_lasterrf(handle, "can't add tid to suppressed hash table");
			return MORV_FAILURE;
		}
		entry->tid = tid;
		// Cleared first, so that an earlier failed insertion is not taken for this one. On failure
		// the entry is not in the table and has to be freed here.
		g_morv_hash_oom = false;
		HASH_ADD(hh, handle->m_suppressed_tids, tid, sizeof(entry->tid), entry);
		if(g_morv_hash_oom)
		{
			free(entry);
			morv_lasterrf(handle, "can't add tid to suppressed hash table");
			return MORV_FAILURE;
		}
	}
	return MORV_SUCCESS;
}

bool morv_is_tid_suppressed(morv_scan_state *handle, uint64_t tid)
{
	return find(handle, tid) != nullptr;
}

void morv_remove_suppressed(morv_scan_state *handle, uint64_t tid)
{
	morv_suppressed_tid *entry = find(handle, tid);
	if(entry != nullptr)
	{
		HASH_DEL(handle->m_suppressed_tids, entry);
		free(entry);
	}
}

uint32_t morv_suppressed_count(morv_scan_state *handle)
{
	return HASH_COUNT(handle->m_suppressed_tids);
}

void morv_free_suppressed(morv_scan_state *handle)
{
	morv_suppressed_tid *entry;
	morv_suppressed_tid *tmp;
	// This form of the loop holds the next entry in tmp, so the current one can be freed.
	HASH_ITER(hh, handle->m_suppressed_tids, entry, tmp)
	{
		HASH_DEL(handle->m_suppressed_tids, entry);
		free(entry);
	}
}

namespace
{
// The exits that name a process: the set follows their ptid and comm. Kept
// apart so that the check of every other event needs no room for their
// parameters.
__attribute__((noinline)) int update_from_process_exit(morv_scan_state *handle,
                                                       const zek_evt_hdr *event, bool *suppressed)
{
	uint64_t tid = morv_event_get_tid(event);
	// The parameters up to comm, the last one read.
	morv_param params[k_comm_param + 1];
	uint32_t n = morv_event_get_nparams(event) > k_comm_param
	                 ? morv_event_decode_params(event, params, k_comm_param + 1)
	                 : 0;
	// Checked before the empty-set shortcut below, so an event lacking these parameters fails even
	// when nothing is suppressed.
	if(n <= k_comm_param || params[k_ptid_param].len < sizeof(uint64_t))
	{
		morv_lasterrf(handle, "Could not find process comm in event argument list");
		return MORV_FAILURE;
	}
	if(handle->m_suppressed_tids == nullptr && handle->m_suppressed_comms_count == 0)
	{
		// Nothing is suppressed and nothing can become so.
		return MORV_SUCCESS;
	}
	uint64_t ptid;
	// Copied bytewise, since the parameter need not be aligned for a 64-bit read.
	memcpy(&ptid, params[k_ptid_param].buf, sizeof(ptid));
	const morv_param &comm_param = params[k_comm_param];
	char comm[MORV_COMM_LEN];
	// The name may lack a terminator within its length, so the scan is bounded; names over 1024
	// bytes are cut to leave room for one.
	size_t len = strnlen(reinterpret_cast<const char *>(comm_param.buf), comm_param.len);
	len = len < sizeof(comm) - 1 ? len : sizeof(comm) - 1;
	memcpy(comm, comm_param.buf, len);
	comm[len] = '\0';
	return morv_update_suppressed(handle, comm, tid, ptid, suppressed);
}
} // namespace

int morv_check_suppressed_slow(morv_scan_state *handle, const zek_evt_hdr *event, bool *suppressed)
{
	*suppressed = false;
	uint16_t type = morv_event_get_type(event);
	if(morv_creates_process(type))
	{
		return update_from_process_exit(handle, event, suppressed);
	}
	if(handle->m_suppressed_tids == nullptr)
	{
		return MORV_SUCCESS;
	}
	uint64_t tid = morv_event_get_tid(event);
	*suppressed = morv_is_tid_suppressed(handle, tid);
	// The lookup comes before the removal, so the exit event itself still counts as suppressed
	// while a later thread reusing the tid starts out clear.
	if(*suppressed && type == k_procexit_enter)
	{
		morv_remove_suppressed(handle, tid);
	}
	return MORV_SUCCESS;
}
