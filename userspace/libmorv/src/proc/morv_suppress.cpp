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

// Event record header: u64 ts, u64 tid, u32 len, u16 type, u32 nparams.
constexpr size_t k_evt_tid = 8;
constexpr size_t k_evt_len = 16;
constexpr size_t k_evt_type = 20;
constexpr size_t k_evt_nparams = 22;
constexpr size_t k_evt_header_len = 26;

constexpr uint16_t k_procexit_enter = 186;
constexpr uint16_t k_process_creating_exits[] = {223, 225, 227, 293, 331, 335};
constexpr uint32_t k_ptid_param = 5;
constexpr uint32_t k_comm_param = 13;

template<typename T> T read_at(const uint8_t* p, size_t offset)
{
	T value;
	memcpy(&value, p + offset, sizeof(value));
	return value;
}

bool creates_process(uint16_t type)
{
	for(uint16_t t : k_process_creating_exits)
	{
		if(t == type)
		{
			return true;
		}
	}
	return false;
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

int morv_check_suppressed(morv_scan_state* handle, const uint8_t* event, bool* suppressed)
{
	*suppressed = false;
	uint64_t tid = read_at<uint64_t>(event, k_evt_tid);
	uint16_t type = read_at<uint16_t>(event, k_evt_type);
	if(!creates_process(type))
	{
		*suppressed = morv_is_tid_suppressed(handle, tid);
		if(*suppressed && type == k_procexit_enter)
		{
			morv_remove_suppressed(handle, tid);
		}
		return MORV_SUCCESS;
	}

	uint32_t nparams = read_at<uint32_t>(event, k_evt_nparams);
	uint32_t len = read_at<uint32_t>(event, k_evt_len);
	size_t data = k_evt_header_len + sizeof(uint16_t) * static_cast<size_t>(nparams);
	if(nparams <= k_comm_param || data > len)
	{
		morv_lasterrf(handle, "Could not find process comm in event argument list");
		return MORV_FAILURE;
	}
	// Walk the length array to the two parameters, staying inside the event.
	size_t offset = data;
	size_t ptid_at = 0;
	size_t comm_at = 0;
	uint16_t comm_len = 0;
	for(uint32_t i = 0; i <= k_comm_param; i++)
	{
		uint16_t plen = read_at<uint16_t>(event, k_evt_header_len + sizeof(uint16_t) * i);
		if(offset + plen > len)
		{
			morv_lasterrf(handle, "Could not find process comm in event argument list");
			return MORV_FAILURE;
		}
		if(i == k_ptid_param)
		{
			ptid_at = offset;
			if(plen < sizeof(uint64_t))
			{
				morv_lasterrf(handle, "Could not find process comm in event argument list");
				return MORV_FAILURE;
			}
		}
		if(i == k_comm_param)
		{
			comm_at = offset;
			comm_len = plen;
		}
		offset += plen;
	}
	char comm[MORV_COMM_LEN];
	size_t n = strnlen(reinterpret_cast<const char*>(event + comm_at), comm_len);
	n = n < sizeof(comm) - 1 ? n : sizeof(comm) - 1;
	memcpy(comm, event + comm_at, n);
	comm[n] = '\0';
	return morv_update_suppressed(handle, comm, tid, read_at<uint64_t>(event, ptid_at), suppressed);
}
