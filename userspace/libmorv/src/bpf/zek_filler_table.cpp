#include "bpf/zek_filler_table.h"

#include <cstdio>
#include <cstring>

namespace
{

uint32_t derive_filler(uint32_t type)
{
	if(type < 2)
	{
		return static_cast<uint32_t>(morv_bpf_filler_index("sys_generic"));
	}
	char name[ZEK_MAX_NAME_LEN + 8];
	snprintf(name, sizeof(name), "sys_%.*s_%c", static_cast<int>(ZEK_MAX_NAME_LEN), g_event_info[type].name,
		 type % 2 == 0 ? 'e' : 'x');
	int32_t index = morv_bpf_filler_index(name);
	return index >= 0 ? static_cast<uint32_t>(index) : 0;
}

struct filler_table
{
	uint8_t m_rows[ZEK_EVENT_MAX][MORV_BPF_FILLER_RECORD_LEN] = {};
	filler_table()
	{
		for(uint32_t t = 0; t < ZEK_EVENT_MAX; t++)
		{
			uint32_t filler = derive_filler(t);
			memcpy(&m_rows[t][MORV_BPF_FILLER_ID_OFFSET], &filler, sizeof(filler));
		}
	}
};

const filler_table& table()
{
	static const filler_table s_table;
	return s_table;
}

} // namespace

const uint8_t (&g_zek_events)[ZEK_EVENT_MAX][MORV_BPF_FILLER_RECORD_LEN] = table().m_rows;

uint32_t zek_filler_of_event(uint32_t event_type)
{
	uint32_t filler = 0;
	if(event_type < ZEK_EVENT_MAX)
	{
		memcpy(&filler, &g_zek_events[event_type][MORV_BPF_FILLER_ID_OFFSET], sizeof(filler));
	}
	return filler;
}
