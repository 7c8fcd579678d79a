/*
 * Supplies the user fields of the thread behind an event, as values to show and as filter
 * comparisons. Both extract and the direct path of compare go through extract_value, which reads
 * the thread's user and login-user records and, for the name on container events, turns to the
 * container table. Texts are returned where they live, without a copy, while numeric ids are first
 * stored in a member. Measuring a text is optional, and compare skips it when the operand reads up
 * to the NUL itself.
 */
#include "filter/trovi_filter_check_user.h"

#include "containers/trovi_container_info.h"
#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"

#include <cstring>

namespace
{
// The two versions of the container event.
constexpr uint16_t CONTAINER_E = 272, CONTAINER_JSON_E = 324;

#define ROW(type, fmt, name, display, desc)                                                        \
	{                                                                                          \
		type, EPF_NONE, fmt, name, display, desc                                           \
	}

const filtercheck_field_info s_user_fields[] = {
    ROW(ZEK_PT_UINT32, ZEK_PF_ID, "user.uid", "User ID", "user ID."),
    ROW(ZEK_PT_CHARBUF, ZEK_PF_NA, "user.name", "User Name", "user name."),
    ROW(ZEK_PT_CHARBUF, ZEK_PF_NA, "user.homedir", "Home Directory", "home directory of the user."),
    ROW(ZEK_PT_CHARBUF, ZEK_PF_NA, "user.shell", "Shell", "user's shell."),
    ROW(ZEK_PT_INT32, ZEK_PF_ID, "user.loginuid", "Login User ID", "audit user id (auid)."),
    ROW(ZEK_PT_CHARBUF, ZEK_PF_NA, "user.loginname", "Login User Name", "audit user name (auid)."),
};
#undef ROW

// A text of at most max bytes: records from the tables need not end in NUL.
// Unmeasured, its length stays 0.
uint8_t *text_of(const char *text, size_t max, uint32_t *len, bool measured)
{
	// The limit stops the scan at the end of a field that is completely filled; 'root' followed by
	// a NUL measures 4. The unmeasured 0 comes from extract_value, which clears the length first.
	if(measured)
	{
		*len = static_cast<uint32_t>(strnlen(text, max));
	}
	// The cast only fits the return type. The bytes still belong to the record, so writing through
	// the result would change it.
	return reinterpret_cast<uint8_t *>(const_cast<char *>(text));
}
} // namespace

trovi_filter_check_user::trovi_filter_check_user()
{
	m_info.m_name = "user";
	m_info.m_desc = "Information about the user executing the specific event.";
	m_info.m_fields = s_user_fields;
	m_info.m_nfields = sizeof(s_user_fields) / sizeof(s_user_fields[0]);
	m_info.m_flags = filter_check_info::FL_WORKS_ON_THREAD_TABLE;
}

trovi_filter_check_user::~trovi_filter_check_user() = default;

trovi_filter_check *trovi_filter_check_user::allocate_new()
{
	return new trovi_filter_check_user();
}

uint8_t *trovi_filter_check_user::extract(trovi_evt *evt, uint32_t *len, bool)
{
	return extract_value(evt, len);
}

inline uint8_t *trovi_filter_check_user::extract_value(trovi_evt *evt, uint32_t *len, bool measured)
{
	*len = 0;
	trovi_threadinfo *tinfo = evt->get_thread_info();
	if(tinfo == nullptr)
	{
		return nullptr;
	}
	switch(m_field_id)
	{
	case TYPE_UID:
		m_u32val = tinfo->m_user.uid();
		*len = sizeof(m_u32val);
		return reinterpret_cast<uint8_t *>(&m_u32val);
	case TYPE_NAME:
	{
		const uint16_t type = evt->get_type();
		// On container events the name is that of the container's own user instead of the
		// thread's.
		if(type != CONTAINER_E && type != CONTAINER_JSON_E)
		{
			return text_of(tinfo->m_user.name(), MORV_USERNAME_LEN, len, measured);
		}
		return container_user(tinfo, len, measured);
	}
	case TYPE_HOMEDIR:
		return text_of(tinfo->m_user.homedir(), MORV_HOMEDIR_LEN, len, measured);
	case TYPE_SHELL:
		return text_of(tinfo->m_user.shell(), MORV_SHELL_LEN, len, measured);
	case TYPE_LOGINUID:
		// Read as signed, so an id of 4294967295, which Linux uses for an unset audit id, comes
		// out as -1.
		m_s32val = static_cast<int32_t>(tinfo->m_loginuser.uid());
		*len = sizeof(m_s32val);
		return reinterpret_cast<uint8_t *>(&m_s32val);
	case TYPE_LOGINNAME:
		return text_of(tinfo->m_loginuser.name(), MORV_USERNAME_LEN, len, measured);
	default:
		return nullptr;
	}
}

// Gives no value when the check has no inspector or the thread's container id is not in the table.
// An empty user name is still a value, with length 0.
uint8_t *trovi_filter_check_user::container_user(trovi_threadinfo *tinfo, uint32_t *len,
                                                 bool measured)
{
	if(m_inspector == nullptr)
	{
		return nullptr;
	}
	std::shared_ptr<const trovi_container_info> container =
	    m_inspector->m_container_manager.get_container(tinfo->m_container_id);
	if(container == nullptr)
	{
		return nullptr;
	}
	// The record is shared with the table, which keeps it alive past this
	// event.
	return text_of(container->m_container_user.c_str(), container->m_container_user.size(), len,
	               measured);
}

bool trovi_filter_check_user::compare(gen_event *evt)
{
	return compare_family<trovi_filter_check_user>(evt);
}

bool trovi_filter_check_user::compare(trovi_evt *evt)
{
	// Checks that cannot take the short route use the base class comparison.
	if(!reads_directly())
	{
		return trovi_filter_check::compare(evt);
	}
	// A text operand reads a name up to its NUL, as the generic comparison
	// does: the name is not measured for it.
	uint32_t len = 0;
	const bool text = operand().is_text();
	const uint8_t *value = extract_value(evt, &len, !text);
	// A missing value fails the filter before the operand is consulted, whatever that operand is.
	if(value == nullptr)
	{
		return false;
	}
	// On the text branch len is still 0 and must not be used; the other branch needs the real
	// size, such as 4 for a user id.
	return text ? operand().text_passes(reinterpret_cast<const char *>(value))
	            : passes_operand(value, len);
}
