/*
 * Turns the packed descriptor list of a poll or ppoll event into one comma-separated text, whose
 * content depends on the field. extract() picks the parameter that holds the list, clamps the
 * entry count to the bytes present, then looks each descriptor up in the event's thread and
 * appends its number, name, address or port. The text is gathered in a member string, so the
 * returned pointer holds only until the next extract() on the same object.
 */
#include "filter/trovi_filter_check_fdlist.h"

#include "event/trovi_evt.h"
#include "fd/trovi_fdinfo.h"
#include "threads/trovi_threadinfo.h"

#include <arpa/inet.h>

#include <cstring>

namespace
{
// The list is parameter 0 in the two _E types and parameter 1 in the two _X types; extract() gives
// no value for other event types.
constexpr uint16_t POLL_E = 80, POLL_X = 81, PPOLL_E = 254, PPOLL_X = 255;
// A 64-bit descriptor number and 16 bits of event flags.
constexpr uint32_t ENTRY_SIZE = 10;

#define ROW(type, flags, fmt, name, display, desc)                                                 \
	{                                                                                          \
		type, flags, fmt, name, display, desc                                              \
	}

// Rows stand in the order of field_id, from TYPE_FDNUMS at 0 to TYPE_SERVERPORTS at 5, so a new
// row needs its enumerator at the same position. Numbers and ports are declared as text too,
// because one value holds a whole list.
const filtercheck_field_info s_fdlist_fields[] = {
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_ID, "fdlist.nums", "FD Numbers",
        "for poll events, this is a comma-separated list of the FD numbers in the 'fds' "
        "argument, returned as a string."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fdlist.names", "FD Names",
        "for poll events, this is a comma-separated list of the FD names in the 'fds' "
        "argument, returned as a string."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fdlist.cips", "FD Client Addresses",
        "for poll events, this is a comma-separated list of the client IP addresses in the "
        "'fds' argument, returned as a string."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fdlist.sips", "FD Source Addresses",
        "for poll events, this is a comma-separated list of the server IP addresses in the "
        "'fds' argument, returned as a string."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_DEC, "fdlist.cports", "FD Client Ports",
        "for TCP/UDP FDs, for poll events, this is a comma-separated list of the client "
        "TCP/UDP ports in the 'fds' argument, returned as a string."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_DEC, "fdlist.sports", "FD Source Ports",
        "for poll events, this is a comma-separated list of the server TCP/UDP ports in the "
        "'fds' argument, returned as a string."),
};
#undef ROW
} // namespace

trovi_filter_check_fdlist::trovi_filter_check_fdlist()
{
	m_info.m_name = "fdlist";
	m_info.m_desc = "Poll event related fields.";
	m_info.m_fields = s_fdlist_fields;
	m_info.m_nfields = sizeof(s_fdlist_fields) / sizeof(s_fdlist_fields[0]);
	m_info.m_flags = filter_check_info::FL_WORKS_ON_THREAD_TABLE;
	m_addrbuff[0] = '\0';
}

trovi_filter_check_fdlist::~trovi_filter_check_fdlist() = default;

trovi_filter_check *trovi_filter_check_fdlist::allocate_new()
{
	return new trovi_filter_check_fdlist();
}

uint8_t *trovi_filter_check_fdlist::extract(trovi_evt *evt, uint32_t *len, bool)
{
	*len = 0;
	uint32_t param_id = 0;
	switch(evt->get_type())
	{
	case POLL_E:
	case PPOLL_E:
		param_id = 0;
		break;
	case POLL_X:
	case PPOLL_X:
		param_id = 1;
		break;
	default:
		return nullptr;
	}
	if(evt->get_num_params() <= param_id)
	{
		return nullptr;
	}
	const trovi_evt_param *param = evt->get_param(param_id);
	// Besides guarding the read of the count, this keeps the unsigned subtraction for room from
	// wrapping: a length of 1 minus 2 would become a huge number.
	if(param->m_len < sizeof(uint16_t))
	{
		return nullptr;
	}
	uint16_t count = 0;
	memcpy(&count, param->m_val, sizeof(count));
	// The count comes from the traced program: never read past the parameter.
	const uint32_t room = (param->m_len - sizeof(uint16_t)) / ENTRY_SIZE;
	// For a 25-byte parameter room is (25 - 2) / 10 = 2, so a count of 3 is cut to 2 entries and
	// the 3 bytes left at the end are ignored.
	const uint32_t entries = std::min<uint32_t>(count, room);
	trovi_threadinfo *tinfo = evt->get_thread_info();
	m_strval.clear();
	for(uint32_t j = 0; j < entries; ++j)
	{
		int64_t fd = 0;
		// Entry j starts at byte 2 + 10 * j, so entries 0 and 1 start at 2 and 12; memcpy avoids a
		// misaligned 64-bit load.
		memcpy(&fd, param->m_val + sizeof(uint16_t) + j * ENTRY_SIZE, sizeof(fd));
		// A negative number or a missing thread leaves the record null; the type then falls back
		// to MORV_FD_UNKNOWN, which keeps the address and port cases from touching the record.
		trovi_fdinfo_t *fdinfo = fd >= 0 && tinfo != nullptr ? tinfo->get_fd(fd) : nullptr;
		const int32_t type = fdinfo != nullptr ? fdinfo->m_type : MORV_FD_UNKNOWN;
		const bool v4 = type == MORV_FD_IPV4;
		const bool v6 = type == MORV_FD_IPV6;
		switch(m_field_id)
		{
		case TYPE_FDNUMS:
			m_strval += std::to_string(fd) + ",";
			break;
		case TYPE_FDNAMES:
			// A descriptor without a record or with an empty name still adds "<NA>", so this list
			// keeps one item per entry.
			m_strval +=
			    (fdinfo == nullptr || fdinfo->tostring().empty() ? std::string("<NA>")
			                                                     : fdinfo->tostring()) +
			    ",";
			break;
		case TYPE_CLIENTIPS:
		case TYPE_SERVERIPS:
		{
			const bool client = m_field_id == TYPE_CLIENTIPS;
			const void *addr = nullptr;
			int af = AF_INET;
			if(v4)
			{
				addr = client ? &fdinfo->m_sockinfo.m_ipv4info.sip
				              : &fdinfo->m_sockinfo.m_ipv4info.dip;
			}
			else if(v6)
			{
				af = AF_INET6;
				addr = client ? fdinfo->m_sockinfo.m_ipv6info.sip
				              : fdinfo->m_sockinfo.m_ipv6info.dip;
			}
			else if(!client && type == MORV_FD_IPV4_SERVER)
			{
				addr = &fdinfo->m_sockinfo.m_ipv4serverinfo.ip;
			}
			else if(!client && type == MORV_FD_IPV6_SERVER)
			{
				af = AF_INET6;
				addr = fdinfo->m_sockinfo.m_ipv6serverinfo.ip;
			}
			// Entries without a matching address add nothing, so this list can be shorter than
			// that of the numbers: a file 3 and an IPv4 connection 4 give two numbers but one
			// address.
			if(addr != nullptr &&
			   inet_ntop(af, addr, m_addrbuff, sizeof(m_addrbuff)) != nullptr)
			{
				m_strval += m_addrbuff;
				m_strval += ",";
			}
			break;
		}
		case TYPE_CLIENTPORTS:
		case TYPE_SERVERPORTS:
		{
			const bool client = m_field_id == TYPE_CLIENTPORTS;
			if(v4)
			{
				m_strval +=
				    std::to_string(client ? fdinfo->m_sockinfo.m_ipv4info.sport
				                          : fdinfo->m_sockinfo.m_ipv4info.dport) +
				    ",";
			}
			else if(v6)
			{
				m_strval +=
				    std::to_string(client ? fdinfo->m_sockinfo.m_ipv6info.sport
				                          : fdinfo->m_sockinfo.m_ipv6info.dport) +
				    ",";
			}
			break;
		}
		default:
			break;
		}
	}
	if(m_strval.empty())
	{
		return nullptr;
	}
	// Each item brought its own comma, so "3,7," becomes "3,7"; the check for an empty text must
	// come first, as pop_back() on an empty string is undefined.
	m_strval.pop_back();
	*len = static_cast<uint32_t>(m_strval.size());
	return reinterpret_cast<uint8_t *>(&m_strval[0]);
}
