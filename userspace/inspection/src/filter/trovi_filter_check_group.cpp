/*
 * Reads the group id or name from the thread that caused an event. extract() and both compare()
 * overloads are thin wrappers: the first calls extract_value(), the others hand this class to the
 * shared comparison templates of the base. An event without a thread has no value.
 */
#include "filter/trovi_filter_check_group.h"

#include "event/trovi_evt.h"
#include "threads/trovi_threadinfo.h"

#include <cstring>

namespace
{
const filtercheck_field_info s_group_fields[] = {
    {ZEK_PT_UINT64, EPF_NONE, ZEK_PF_ID, "group.gid", "Group ID", "group ID."},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "group.name", "Group Name", "group name."},
};
} // namespace

trovi_filter_check_group::trovi_filter_check_group()
{
	m_info.m_name = "group";
	m_info.m_desc = "Information about the user group.";
	m_info.m_fields = s_group_fields;
	m_info.m_nfields = sizeof(s_group_fields) / sizeof(s_group_fields[0]);
	m_info.m_flags = filter_check_info::FL_WORKS_ON_THREAD_TABLE;
}

trovi_filter_check_group::~trovi_filter_check_group() = default;

trovi_filter_check *trovi_filter_check_group::allocate_new()
{
	return new trovi_filter_check_group();
}

uint8_t *trovi_filter_check_group::extract(trovi_evt *evt, uint32_t *len, bool)
{
	return extract_value(evt, len);
}

inline uint8_t *trovi_filter_check_group::extract_value(trovi_evt *evt, uint32_t *len)
{
	*len = 0;
	trovi_threadinfo *tinfo = evt->get_thread_info();
	if(tinfo == nullptr)
	{
		return nullptr;
	}
	switch(m_field_id)
	{
	case TYPE_GID:
		// The id is widened into a 64-bit member because the field is declared ZEK_PT_UINT64 and
		// the caller reads 8 bytes through the pointer.
		m_gid = tinfo->m_group.gid();
		*len = sizeof(m_gid);
		return reinterpret_cast<uint8_t *>(&m_gid);
	case TYPE_NAME:
		*len = static_cast<uint32_t>(strnlen(tinfo->m_group.name(), MORV_USERNAME_LEN));
		// The name is not copied: the pointer leads to what name() returns, and the length is
		// capped at MORV_USERNAME_LEN even if no terminator is found. The cast only fits the
		// return type, so callers must not write through it.
		return reinterpret_cast<uint8_t *>(const_cast<char *>(tinfo->m_group.name()));
	default:
		return nullptr;
	}
}

bool trovi_filter_check_group::compare(gen_event *evt)
{
	return compare_family<trovi_filter_check_group>(evt);
}

bool trovi_filter_check_group::compare(trovi_evt *evt)
{
	return compare_family_value<trovi_filter_check_group>(evt);
}
