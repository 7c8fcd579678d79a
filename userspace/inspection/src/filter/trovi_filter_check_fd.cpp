/*
 * Answers the "fd" filter fields: turns the file descriptor an event touches into a name, address,
 * port, device number or flag, and tests such values against a filter. Extraction and comparison
 * both begin with extract_fd, which sets m_tinfo and m_fdinfo for the current event; the helpers
 * that read these two must not run before it. extract reads the fd record, or falls back to the
 * event's own parameters when there is none. compare sends fields that cover both ends of a
 * connection to routines of their own and most others through extract. Results point into members
 * or into the record, so a later call can overwrite them.
 */
#include "filter/trovi_filter_check_fd.h"

#include "event/trovi_buffer_text.h"
#include "event/trovi_evt.h"
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_socket_text.h"
#include "filter/flt_compare.h"
#include "inspector/trovi.h"
#include "net/ipv6addr.h"
#include "net/ipv6net.h"
#include "net/trovi_dns_manager.h"
#include "net/trovi_network_interfaces.h"
#include "parser/trovi_parser.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"
#include "utils/trovi_paths.h"

#include <sys/socket.h>

#include <cstring>

namespace
{
// The constants ending in _X are all odd, and extract_fdname_from_creator turns even types away
// before it looks at them, so a type added to its switch has to be odd to be reached.
constexpr uint16_t OPEN_X = 3, CREAT_X = 59, OPENAT_X = 103, OPENAT_2_X = 307, OPENAT2_X = 327;
constexpr uint16_t CONNECT_X = 23, OPEN_BY_HANDLE_AT_X = 337;
constexpr uint16_t ACCEPT_X = 27, ACCEPT_5_X = 57, ACCEPT_V2_X = 247, ACCEPT4_X = 249;
constexpr uint16_t NO_UID_TYPE_1 = 272, NO_UID_TYPE_2 = 324;
constexpr uint32_t FD_FLAGS = ZEK_EF_CREATES_FD | ZEK_EF_DESTROYS_FD | ZEK_EF_USES_FD;

#define ROW(type, flags, fmt, name, display, desc)                                                 \
	{                                                                                          \
		type, flags, fmt, name, display, desc                                              \
	}

// Rows marked EPF_FILTER_ONLY work in two ways. fd.ip, fd.port, fd.proto and fd.net have no case
// in extract and are decided by routines of their own. fd.cnet, fd.snet, fd.lnet and fd.rnet do go
// through extract, which gives compare_extracted a plain address to test against networks. These
// last four stand together, as do the four domain name rows, and compare_extracted picks both
// groups by a range of field ids.
const filtercheck_field_info s_fd_fields[] = {
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_ID, "fd.num", "FD Number",
        "the unique number identifying the file descriptor."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_DEC, "fd.type", "FD Type",
        "type of FD. Can be 'file', 'directory', 'ipv4', 'ipv6', 'unix', 'pipe', 'event', "
        "'signalfd', 'eventpoll', 'inotify', 'timerfd' or 'netlink'."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_DEC, "fd.typechar", "FD Type Char",
        "type of FD as a single character. Can be 'f' for file, 4 for IPv4 socket, 6 for IPv6 "
        "socket, 'u' for unix socket, p for pipe, 'e' for eventfd, 's' for signalfd, 'l' for "
        "eventpoll, 'i' for inotify, 'o' for unknown."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.name", "FD Name",
        "FD full name. If the fd is a file, this field contains the full path. If the FD is a "
        "socket, this field contain the connection tuple."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.directory", "FD Directory",
        "If the fd is a file, the directory that contains it."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.filename", "FD Filename",
        "If the fd is a file, the filename without the path."),
    ROW(ZEK_PT_IPADDR, EPF_FILTER_ONLY, ZEK_PF_NA, "fd.ip", "FD IP Address",
        "matches the ip address (client or server) of the fd."),
    ROW(ZEK_PT_IPADDR, EPF_NONE, ZEK_PF_NA, "fd.cip", "FD Client Address", "client IP address."),
    ROW(ZEK_PT_IPADDR, EPF_NONE, ZEK_PF_NA, "fd.sip", "FD Server Address", "server IP address."),
    ROW(ZEK_PT_IPADDR, EPF_NONE, ZEK_PF_NA, "fd.lip", "FD Local Address", "local IP address."),
    ROW(ZEK_PT_IPADDR, EPF_NONE, ZEK_PF_NA, "fd.rip", "FD Remote Address", "remote IP address."),
    ROW(ZEK_PT_PORT, EPF_FILTER_ONLY, ZEK_PF_DEC, "fd.port", "FD Port",
        "matches the port (either client or server) of the fd."),
    ROW(ZEK_PT_PORT, EPF_NONE, ZEK_PF_DEC, "fd.cport", "FD Client Port",
        "for TCP/UDP FDs, the client port."),
    ROW(ZEK_PT_PORT, EPF_NONE, ZEK_PF_DEC, "fd.sport", "FD Server Port",
        "for TCP/UDP FDs, server port."),
    ROW(ZEK_PT_PORT, EPF_NONE, ZEK_PF_DEC, "fd.lport", "FD Local Port",
        "for TCP/UDP FDs, the local port."),
    ROW(ZEK_PT_PORT, EPF_NONE, ZEK_PF_DEC, "fd.rport", "FD Remote Port",
        "for TCP/UDP FDs, the remote port."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.l4proto", "FD IP Protocol",
        "the IP protocol of a socket. Can be 'tcp', 'udp', 'icmp' or 'raw'."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.sockfamily", "FD Socket Family",
        "the socket family for socket events. Can be 'ip' or 'unix'."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "fd.is_server", "FD Server",
        "'true' if the process owning this FD is the server endpoint in the connection."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.uid", "FD ID",
        "a unique identifier for the FD, created by chaining the FD number and the thread ID."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.containername", "FD Container Name",
        "chaining of the container ID and the FD name. Useful when trying to identify which "
        "container an FD belongs to."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.containerdirectory", "FD Container Directory",
        "chaining of the container ID and the directory name. Useful when trying to identify "
        "which container a directory belongs to."),
    ROW(ZEK_PT_PORT, EPF_FILTER_ONLY, ZEK_PF_NA, "fd.proto", "FD Protocol",
        "matches the protocol (either client or server) of the fd."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.cproto", "FD Client Protocol",
        "for TCP/UDP FDs, the client protocol."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.sproto", "FD Server Protocol",
        "for TCP/UDP FDs, server protocol."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.lproto", "FD Local Protocol",
        "for TCP/UDP FDs, the local protocol."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.rproto", "FD Remote Protocol",
        "for TCP/UDP FDs, the remote protocol."),
    ROW(ZEK_PT_IPNET, EPF_FILTER_ONLY, ZEK_PF_NA, "fd.net", "FD IP Network",
        "matches the IP network (client or server) of the fd."),
    ROW(ZEK_PT_IPNET, EPF_FILTER_ONLY, ZEK_PF_NA, "fd.cnet", "FD Client Network",
        "matches the client IP network of the fd."),
    ROW(ZEK_PT_IPNET, EPF_FILTER_ONLY, ZEK_PF_NA, "fd.snet", "FD Server Network",
        "matches the server IP network of the fd."),
    ROW(ZEK_PT_IPNET, EPF_FILTER_ONLY, ZEK_PF_NA, "fd.lnet", "FD Local Network",
        "matches the local IP network of the fd."),
    ROW(ZEK_PT_IPNET, EPF_FILTER_ONLY, ZEK_PF_NA, "fd.rnet", "FD Remote Network",
        "matches the remote IP network of the fd."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "fd.connected", "FD Connected",
        "for TCP/UDP FDs, 'true' if the socket is connected."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "fd.name_changed", "FD Name Changed",
        "True when an event changes the name of an fd used by this event. This can occur in "
        "some cases such as udp connections where the connection tuple changes."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.cip.name", "FD Client Domain Name",
        "Domain name associated with the client IP address."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.sip.name", "FD Server Domain Name",
        "Domain name associated with the server IP address."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.lip.name", "FD Local Domain Name",
        "Domain name associated with the local IP address."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.rip.name", "FD Remote Domain Name",
        "Domain name associated with the remote IP address."),
    ROW(ZEK_PT_INT32, EPF_NONE, ZEK_PF_HEX, "fd.dev", "FD Device",
        "device number (major/minor) containing the referenced file"),
    ROW(ZEK_PT_INT32, EPF_NONE, ZEK_PF_DEC, "fd.dev.major", "FD Major Device",
        "major device number containing the referenced file"),
    ROW(ZEK_PT_INT32, EPF_NONE, ZEK_PF_DEC, "fd.dev.minor", "FD Minor Device",
        "minor device number containing the referenced file"),
};
#undef ROW

// Stops the build when a row is added or dropped without a change here. Only the number is
// checked, so keeping the order of the rows is up to whoever edits them.
static_assert(sizeof(s_fd_fields) / sizeof(s_fd_fields[0]) == 41, "the fd family has 41 fields");

// Decides in extract whether a name is split into directory and filename. Both file types count; a
// directory does not, because its name is used whole.
bool is_file_type(int32_t type)
{
	return type == MORV_FD_FILE || type == MORV_FD_FILE_V2;
}

// The directory part of a file's path: "/" for a name without a directory,
// the name itself when it ends in "/".
std::string directory_of_file(const std::string &name)
{
	const size_t p = name.rfind('/');
	// In "/etc/passwd" the last slash is at 4 and the result is "/etc". In "/passwd" it is at 0,
	// where cutting would leave an empty string, hence the "/".
	if(p == std::string::npos || p == 0)
	{
		return "/";
	}
	// "/etc/" has its last slash at 4 and a size of 5, so nothing follows the slash and the name
	// is returned whole, slash included.
	return p + 1 < name.size() ? name.substr(0, p) : name;
}

// The part after the last slash: "/etc/passwd" gives "passwd". A name without a slash, or one that
// ends in a slash such as "/etc/", comes back whole, so the result is empty only for an empty
// name.
std::string filename_of(const std::string &name)
{
	const size_t p = name.rfind('/');
	if(p == std::string::npos || p + 1 == name.size())
	{
		return name;
	}
	return name.substr(p + 1);
}

// Picks the type character from the event type alone, for an event that has no fd record. The
// types are listed in pairs of an even number and the odd one after it, so 2 and 3 both give 'f'.
// No address is consulted, so '4' too follows from nothing but the type.
char typechar_of_creator(uint16_t type)
{
	switch(type)
	{
	case 2:
	case 3:
	case 58:
	case 59:
	case 102:
	case 103:
	case 306:
	case 307:
	case 326:
	case 327:
		return 'f';
	case 18:
	case 19:
	case 26:
	case 27:
	case 56:
	case 57:
	case 246:
	case 247:
	case 248:
	case 249:
		return '4';
	case 60:
	case 61:
		return 'p';
	case 62:
	case 63:
		return 'e';
	case 126:
	case 127:
		return 's';
	case 136:
	case 137:
		return 't';
	case 138:
	case 139:
		return 'i';
	default:
		return 'o';
	}
}

// True for a connect whose result, parameter 0, is negative; the name is then taken from the event
// instead of the record. The result may be four or eight bytes wide, and the short form passes
// through an int32_t so that its sign survives: -111 stays -111. Any other width leaves value at
// 0, which counts as not failed.
bool is_failed_connect(trovi_evt *evt)
{
	if(evt->get_type() != CONNECT_X || evt->get_num_params() == 0)
	{
		return false;
	}
	const trovi_evt_param *res = evt->get_param(0);
	int64_t value = 0;
	if(res->m_len == sizeof(int64_t))
	{
		memcpy(&value, res->m_val, sizeof(value));
	}
	else if(res->m_len == sizeof(int32_t))
	{
		int32_t v32 = 0;
		memcpy(&v32, res->m_val, sizeof(v32));
		value = v32;
	}
	return value < 0;
}

// Stops at the first NUL or at m_len, whichever comes first, so a parameter without a terminator
// is not read past its end.
std::string param_text(const trovi_evt_param *param)
{
	return std::string(param->m_val, strnlen(param->m_val, param->m_len));
}

// Widens the parameter to 64 bits with its sign. A four-byte -100, which Linux uses as AT_FDCWD
// for the current directory, stays -100 and does not turn into 4294967196 on its way to
// parse_dirfd.
int64_t param_int(const trovi_evt_param *param)
{
	if(param->m_len == sizeof(int64_t))
	{
		int64_t v = 0;
		memcpy(&v, param->m_val, sizeof(v));
		return v;
	}
	int32_t v = 0;
	memcpy(&v, param->m_val, std::min<uint32_t>(param->m_len, sizeof(v)));
	return v;
}

} // namespace

trovi_filter_check_fd::trovi_filter_check_fd()
{
	m_info.m_name = "fd";
	m_info.m_desc =
	    "Every syscall that has a file descriptor in its arguments has these fields "
	    "set with information related to the file.";
	m_info.m_fields = s_fd_fields;
	m_info.m_nfields = sizeof(s_fd_fields) / sizeof(s_fd_fields[0]);
	m_info.m_flags = filter_check_info::FL_WORKS_ON_THREAD_TABLE;
}

trovi_filter_check_fd::~trovi_filter_check_fd() = default;

trovi_filter_check *trovi_filter_check_fd::allocate_new()
{
	return new trovi_filter_check_fd();
}

// Leaves the index in m_adding for parse_filter_value, whose parameters do not carry it. It has to
// be set before the base call, or a parse made during that call would file its length under the
// previous index.
void trovi_filter_check_fd::add_filter_value(const char *str, uint32_t len, uint32_t i)
{
	m_adding = i;
	trovi_filter_check::add_filter_value(str, len, i);
}

// Leaves the parsing to the base class and only notes how many bytes the value took, under the
// index held in m_adding. Widths matter to the address tests, which tell an IPv4 value from an
// IPv6 one by its stored size.
size_t trovi_filter_check_fd::parse_filter_value(const char *str, uint32_t len, uint8_t *storage,
                                                 uint32_t storage_len)
{
	const size_t parsed =
	    trovi_filter_check::parse_filter_value(str, len, storage, storage_len);
	// Indexes need not arrive in order: index 2 on an empty vector makes three slots, with 0 in
	// the first two until those values are parsed.
	if(m_adding >= m_value_lens.size())
	{
		m_value_lens.resize(m_adding + 1, 0);
	}
	m_value_lens[m_adding] = static_cast<uint32_t>(parsed);
	return parsed;
}

// Finds the thread and the fd record of evt and keeps them in m_tinfo and m_fdinfo. False means
// that the event has none of the fd flags or no thread. True promises m_tinfo only: m_fdinfo is
// still null when the thread's last fd is negative or get_fd finds nothing, so callers test it
// before use.
inline bool trovi_filter_check_fd::extract_fd(trovi_evt *evt)
{
	// Cleared first, so that an early return leaves no pointers from the previous event behind.
	m_tinfo = nullptr;
	m_fdinfo = nullptr;
	if(evt->m_info == nullptr || (evt->m_info->flags & FD_FLAGS) == 0)
	{
		return false;
	}
	m_tinfo = evt->get_thread_info();
	if(m_tinfo == nullptr)
	{
		return false;
	}
	if(evt->m_fdinfo != nullptr)
	{
		m_fdinfo = evt->m_fdinfo;
		return true;
	}
	const int64_t num = m_tinfo->m_lastevent_fd;
	if(num >= 0)
	{
		m_fdinfo = m_tinfo->get_fd(num);
	}
	return true;
}

// A connection with two ends. A listening socket has one address and one port and belongs to
// is_server_socket; no type satisfies both. Each of the two reads m_fdinfo without a test, so it
// must not be null.
inline bool trovi_filter_check_fd::is_socket() const
{
	return m_fdinfo->m_type == MORV_FD_IPV4 || m_fdinfo->m_type == MORV_FD_IPV6;
}

inline bool trovi_filter_check_fd::is_server_socket() const
{
	return m_fdinfo->m_type == MORV_FD_IPV4_SERVER || m_fdinfo->m_type == MORV_FD_IPV6_SERVER;
}

// Points into the fd record without a copy. Any type but MORV_FD_IPV4 is read as an IPv6
// connection, so this may be called only when is_socket() holds.
inline trovi_filter_check_fd::address trovi_filter_check_fd::client_address() const
{
	if(m_fdinfo->m_type == MORV_FD_IPV4)
	{
		return {reinterpret_cast<const uint8_t *>(&m_fdinfo->m_sockinfo.m_ipv4info.sip), 4};
	}
	return {reinterpret_cast<const uint8_t *>(m_fdinfo->m_sockinfo.m_ipv6info.sip), 16};
}

// The default case reads the record as an IPv6 listening socket, so the caller must have
// established that the type is one of the four network types.
inline trovi_filter_check_fd::address trovi_filter_check_fd::server_address() const
{
	switch(m_fdinfo->m_type)
	{
	case MORV_FD_IPV4:
		return {reinterpret_cast<const uint8_t *>(&m_fdinfo->m_sockinfo.m_ipv4info.dip), 4};
	case MORV_FD_IPV6:
		return {reinterpret_cast<const uint8_t *>(m_fdinfo->m_sockinfo.m_ipv6info.dip), 16};
	case MORV_FD_IPV4_SERVER:
		return {
		    reinterpret_cast<const uint8_t *>(&m_fdinfo->m_sockinfo.m_ipv4serverinfo.ip),
		    4};
	default:
		return {reinterpret_cast<const uint8_t *>(m_fdinfo->m_sockinfo.m_ipv6serverinfo.ip),
		        16};
	}
}

// Null stands for "no server port": the fd is not a network socket, or it is a connection without
// a role, whose dport cannot yet be called the server's. A listening socket needs no role. Both
// extract and compare_server_port ask here, which keeps the direct comparison in line with the
// extracted value.
inline const uint16_t *trovi_filter_check_fd::server_port() const
{
	const trovi_sockinfo &info = m_fdinfo->m_sockinfo;
	switch(m_fdinfo->m_type)
	{
	case MORV_FD_IPV4_SERVER:
		return &info.m_ipv4serverinfo.port;
	case MORV_FD_IPV6_SERVER:
		return &info.m_ipv6serverinfo.port;
	case MORV_FD_IPV4:
		return m_fdinfo->is_role_none() ? nullptr : &info.m_ipv4info.dport;
	case MORV_FD_IPV6:
		return m_fdinfo->is_role_none() ? nullptr : &info.m_ipv6info.dport;
	default:
		return nullptr;
	}
}

// Settles which end of a connection is the local one. If the source address belongs to this
// machine, the client is local and the server remote; otherwise the reverse. Without an interface
// list the answer is false, so the server end is then taken as local. Anything but MORV_FD_IPV4 is
// read as an IPv6 tuple, so listening sockets must not get here.
bool trovi_filter_check_fd::is_client_local() const
{
	trovi_network_interfaces *interfaces =
	    m_inspector != nullptr ? m_inspector->get_ifaddr_list() : nullptr;
	if(interfaces == nullptr)
	{
		return false;
	}
	if(m_fdinfo->m_type == MORV_FD_IPV4)
	{
		return interfaces->is_ipv4addr_in_local_machine(m_fdinfo->m_sockinfo.m_ipv4info.sip,
		                                                m_tinfo);
	}
	ipv6addr addr;
	memcpy(addr.m_b, m_fdinfo->m_sockinfo.m_ipv6info.sip, sizeof(addr.m_b));
	return interfaces->is_ipv6addr_in_local_machine(addr, m_tinfo);
}

// Hands out the buffer of m_tstr itself, so the pointer holds only until m_tstr next changes. An
// empty string still gives a non-null pointer, with length 0: an empty value, as distinct from no
// value.
uint8_t *trovi_filter_check_fd::text_result(uint32_t *len)
{
	*len = static_cast<uint32_t>(m_tstr.size());
	return reinterpret_cast<uint8_t *>(&m_tstr[0]);
}

uint8_t *trovi_filter_check_fd::u32_result(uint32_t value, uint32_t *len)
{
	m_tbool = value;
	*len = sizeof(m_tbool);
	return reinterpret_cast<uint8_t *>(&m_tbool);
}

// The result lies inside the fd record. The const_cast merely suits the return type; writing
// through the pointer would change the record.
uint8_t *trovi_filter_check_fd::address_result(const address &addr, uint32_t *len)
{
	*len = addr.m_len;
	return const_cast<uint8_t *>(addr.m_bytes);
}

uint8_t *trovi_filter_check_fd::port_result(const uint16_t *port, uint32_t *len)
{
	*len = sizeof(uint16_t);
	return reinterpret_cast<uint8_t *>(const_cast<uint16_t *>(port));
}

// Looks the address up as of the event's timestamp. When no name is known the result is null, not
// empty text, and that is what sends compare_extracted on to compare_domain.
uint8_t *trovi_filter_check_fd::name_of_address(trovi_evt *evt, const address &addr, uint32_t *len)
{
	m_tstr = trovi_dns_manager::get().name_of(addr.m_len == 4 ? AF_INET : AF_INET6,
	                                          addr.m_bytes, evt->get_ts());
	return m_tstr.empty() ? nullptr : text_result(len);
}

// Rebuilds the name from the event that creates or connects the fd and leaves it in m_tstr. Null
// means an even event type, too few parameters, or an enter event that could not be retrieved. An
// odd type without a case of its own gives empty text instead.
uint8_t *trovi_filter_check_fd::extract_fdname_from_creator(trovi_evt *evt, uint32_t *len,
                                                            bool sanitize_strings)
{
	const uint16_t type = evt->get_type();
	if((type & 1) == 0)
	{
		return nullptr;
	}
	switch(type)
	{
	case OPEN_X:
	case CONNECT_X:
	case ACCEPT_X:
	case ACCEPT_5_X:
	case ACCEPT_V2_X:
	case ACCEPT4_X:
	case CREAT_X:
	{
		if(evt->get_num_params() < 2)
		{
			return nullptr;
		}
		const char *resolved = nullptr;
		const trovi_evt::param_fmt fmt = m_inspector != nullptr
		                                     ? m_inspector->get_buffer_format()
		                                     : trovi_evt::PF_NORMAL;
		const char *text = evt->get_param_as_str(1, &resolved, fmt);
		m_tstr = resolved != nullptr && resolved[0] != '\0' ? resolved : text;
		return text_result(len);
	}
	case OPENAT_X:
	case OPENAT_2_X:
	case OPENAT2_X:
	{
		std::string name;
		int64_t dirfd = 0;
		// For this type the name and the directory fd come from the enter event, which therefore
		// has to be retrieved first. The other two types carry them in their own parameters 2 and
		// 1, so three parameters must be present before index 2 is read.
		if(type == OPENAT_X)
		{
			trovi_evt enter(m_inspector);
			if(m_inspector == nullptr ||
			   !m_inspector->get_parser()->retrieve_enter_event(&enter, evt) ||
			   enter.get_num_params() < 2)
			{
				return nullptr;
			}
			name = param_text(enter.get_param(1));
			dirfd = param_int(enter.get_param(0));
		}
		else
		{
			if(evt->get_num_params() < 3)
			{
				return nullptr;
			}
			name = param_text(evt->get_param(2));
			dirfd = param_int(evt->get_param(1));
		}
		std::string dir;
		// The name may be relative to dirfd, so the directory is resolved first and the two are
		// joined afterwards. The joined path is limited by the size of fullpath.
		trovi_parser::parse_dirfd(evt, name.c_str(), dirfd, &dir);
		char fullpath[TEXT_BUFFER_SIZE];
		trovi_utils::concatenate_paths(fullpath, sizeof(fullpath), dir.c_str(),
		                               static_cast<uint32_t>(dir.size()), name.c_str(),
		                               static_cast<uint32_t>(name.size()));
		m_tstr = fullpath;
		if(sanitize_strings)
		{
			sanitize_string(m_tstr);
		}
		return text_result(len);
	}
	case OPEN_BY_HANDLE_AT_X:
		if(evt->get_num_params() < 4)
		{
			return nullptr;
		}
		m_tstr = param_text(evt->get_param(3));
		if(sanitize_strings)
		{
			sanitize_string(m_tstr);
		}
		return text_result(len);
	default:
		m_tstr.clear();
		return text_result(len);
	}
}

// Serves the fields that the event alone can answer; the rest give null. It is also used when a
// connect failed although a record exists. The container fields read m_tinfo, so extract_fd must
// have returned true before.
uint8_t *trovi_filter_check_fd::extract_from_null_fd(trovi_evt *evt, uint32_t *len,
                                                     bool sanitize_strings)
{
	switch(m_field_id)
	{
	case TYPE_FDTYPECHAR:
		m_tcstr[0] = typechar_of_creator(evt->get_type());
		m_tcstr[1] = '\0';
		*len = 1;
		return reinterpret_cast<uint8_t *>(m_tcstr);
	case TYPE_FDNAME:
		return extract_fdname_from_creator(evt, len, sanitize_strings);
	case TYPE_DIRECTORY:
	case TYPE_CONTAINERDIRECTORY:
	{
		// Called for the text it leaves in m_tstr; the returned pointer is only tested for null.
		// Because m_tstr is rewritten below, text_result has to run again to give the final
		// pointer and length.
		if(extract_fdname_from_creator(evt, len, sanitize_strings) == nullptr)
		{
			return nullptr;
		}
		if(sanitize_strings)
		{
			sanitize_string(m_tstr);
		}
		m_tstr = directory_of_file(m_tstr);
		if(m_field_id == TYPE_CONTAINERDIRECTORY)
		{
			m_tstr = m_tinfo->m_container_id + ":" + m_tstr;
		}
		return text_result(len);
	}
	case TYPE_FILENAME:
	{
		const uint16_t type = evt->get_type();
		// Connects and accepts get a name from the helper as well, but it describes a socket and
		// not a path, so there is no filename to cut from it.
		if(type != OPEN_X && type != OPENAT_X && type != OPENAT_2_X && type != OPENAT2_X &&
		   type != CREAT_X)
		{
			return nullptr;
		}
		if(extract_fdname_from_creator(evt, len, sanitize_strings) == nullptr)
		{
			return nullptr;
		}
		if(sanitize_strings)
		{
			sanitize_string(m_tstr);
		}
		m_tstr = filename_of(m_tstr);
		return text_result(len);
	}
	case TYPE_CONTAINERNAME:
		if(extract_fdname_from_creator(evt, len, sanitize_strings) == nullptr)
		{
			return nullptr;
		}
		m_tstr = m_tinfo->m_container_id + ":" + m_tstr;
		return text_result(len);
	default:
		return nullptr;
	}
}

// Works in three stages: fields answered from the event and its thread, then the fallback for a
// missing record, then the fields read from m_fdinfo. The order matters, because only after the
// second stage is m_fdinfo known to be non-null. A null result means that the event has no value
// for the field.
uint8_t *trovi_filter_check_fd::extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings)
{
	*len = 0;
	if(!extract_fd(evt))
	{
		return nullptr;
	}
	switch(m_field_id)
	{
	case TYPE_FDNUM:
		m_tnum = m_tinfo->m_lastevent_fd;
		*len = sizeof(m_tnum);
		return reinterpret_cast<uint8_t *>(&m_tnum);
	case TYPE_UID:
	{
		const uint16_t type = evt->get_type();
		if(type == NO_UID_TYPE_1 || type == NO_UID_TYPE_2)
		{
			return nullptr;
		}
		// The two numbers are joined with nothing between them: thread 1200 with fd 5 gives
		// "12005".
		m_tstr = std::to_string(m_tinfo->m_tid) + std::to_string(m_tinfo->m_lastevent_fd);
		return text_result(len);
	}
	case TYPE_NAME_CHANGED:
		return m_fdinfo == nullptr ? nullptr : u32_result(evt->m_fd_name_changed, len);
	default:
		break;
	}
	// A failed connect is treated as having no record for the two name fields only; other fields
	// still read the record.
	if(m_fdinfo == nullptr ||
	   ((m_field_id == TYPE_FDNAME || m_field_id == TYPE_CONTAINERNAME) &&
	    is_failed_connect(evt)))
	{
		return extract_from_null_fd(evt, len, sanitize_strings);
	}
	const int32_t type = m_fdinfo->m_type;
	const bool socket = is_socket();
	const bool server_socket = is_server_socket();
	// Without a role, sip and dip cannot be assigned to client and server, so the address and port
	// fields for a single end of a connection give null.
	const bool role = !m_fdinfo->is_role_none();
	switch(m_field_id)
	{
	case TYPE_FDTYPE:
		m_tstr = m_fdinfo->get_typestring();
		return text_result(len);
	case TYPE_FDTYPECHAR:
		m_tcstr[0] = m_fdinfo->get_typechar();
		m_tcstr[1] = '\0';
		*len = 1;
		return reinterpret_cast<uint8_t *>(m_tcstr);
	case TYPE_FDNAME:
	case TYPE_CONTAINERNAME:
		// A plain name is read where it lives; only a changed one is built.
		if(m_field_id == TYPE_FDNAME &&
		   (!sanitize_strings || is_sanitized(m_fdinfo->tostring())))
		{
			*len = static_cast<uint32_t>(m_fdinfo->tostring().size());
			return reinterpret_cast<uint8_t *>(
			    const_cast<char *>(m_fdinfo->tostring().data()));
		}
		m_tstr = m_fdinfo->tostring();
		if(sanitize_strings)
		{
			sanitize_string(m_tstr);
		}
		if(m_field_id == TYPE_CONTAINERNAME)
		{
			m_tstr = m_tinfo->m_container_id + ":" + m_tstr;
		}
		return text_result(len);
	case TYPE_DIRECTORY:
	case TYPE_CONTAINERDIRECTORY:
		if(!is_file_type(type) && type != MORV_FD_DIRECTORY)
		{
			return nullptr;
		}
		m_tstr = m_fdinfo->tostring();
		if(sanitize_strings)
		{
			sanitize_string(m_tstr);
		}
		// The name of a directory fd already is the directory, so only file names are cut: the
		// file "/etc/passwd" and the directory "/etc" both give "/etc".
		if(is_file_type(type))
		{
			m_tstr = directory_of_file(m_tstr);
		}
		if(m_field_id == TYPE_CONTAINERDIRECTORY)
		{
			m_tstr = m_tinfo->m_container_id + ":" + m_tstr;
		}
		return text_result(len);
	case TYPE_FILENAME:
		if(!is_file_type(type))
		{
			return nullptr;
		}
		m_tstr = filename_of(m_fdinfo->tostring());
		if(sanitize_strings)
		{
			sanitize_string(m_tstr);
		}
		return text_result(len);
	case TYPE_CLIENTIP:
	case TYPE_CNET:
		return socket && role ? address_result(client_address(), len) : nullptr;
	case TYPE_SERVERIP:
	case TYPE_SNET:
		// A listening socket has a server address whatever its role says; a connection needs the
		// role to tell its ends apart.
		if(server_socket || (socket && role))
		{
			return address_result(server_address(), len);
		}
		return nullptr;
	case TYPE_LIP:
	case TYPE_LNET:
		if(!socket || !role)
		{
			return nullptr;
		}
		return address_result(is_client_local() ? client_address() : server_address(), len);
	case TYPE_RIP:
	case TYPE_RNET:
		if(!socket || !role)
		{
			return nullptr;
		}
		return address_result(is_client_local() ? server_address() : client_address(), len);
	case TYPE_CLIENTPORT:
		if(!socket || !role)
		{
			return nullptr;
		}
		return port_result(type == MORV_FD_IPV4 ? &m_fdinfo->m_sockinfo.m_ipv4info.sport
		                                        : &m_fdinfo->m_sockinfo.m_ipv6info.sport,
		                   len);
	case TYPE_SERVERPORT:
	{
		const uint16_t *port = server_port();
		return port != nullptr ? port_result(port, len) : nullptr;
	}
	case TYPE_LPORT:
	case TYPE_RPORT:
	{
		if(!socket || !role)
		{
			return nullptr;
		}
		const bool local = is_client_local();
		// True when the wanted end is the client's. With a local client, fd.lport gives true ==
		// true and takes sport, while fd.rport gives false == true and takes dport. With a remote
		// client the two swap.
		const bool client_end = (m_field_id == TYPE_LPORT) == local;
		const morv_ipv4_tuple &v4 = m_fdinfo->m_sockinfo.m_ipv4info;
		const morv_ipv6_tuple &v6 = m_fdinfo->m_sockinfo.m_ipv6info;
		const uint16_t *port = type == MORV_FD_IPV4 ? (client_end ? &v4.sport : &v4.dport)
		                                            : (client_end ? &v6.sport : &v6.dport);
		return port_result(port, len);
	}
	case TYPE_L4PROTO:
		switch(m_fdinfo->get_l4proto())
		{
		case MORV_L4_TCP:
			m_tstr = "tcp";
			break;
		case MORV_L4_UDP:
			m_tstr = "udp";
			break;
		case 4:
			m_tstr = "icmp";
			break;
		case MORV_L4_RAW:
			m_tstr = "raw";
			break;
		// An unlisted protocol still yields text, so a filter has "<NA>" to compare with, where
		// null would make the comparison false outright.
		default:
			m_tstr = "<NA>";
			break;
		}
		return text_result(len);
	case TYPE_SOCKFAMILY:
		if(socket || server_socket)
		{
			m_tstr = "ip";
			return text_result(len);
		}
		if(type == MORV_FD_UNIX)
		{
			m_tstr = "unix";
			return text_result(len);
		}
		return nullptr;
	// A listening socket is a server by its type. For a connection the question is whether the
	// destination address belongs to this machine, and without an interface list the answer is 0.
	// Other records, files included, give 0 and not null, so they still have a value to compare.
	case TYPE_IS_SERVER:
		if(server_socket)
		{
			return u32_result(1, len);
		}
		if(socket)
		{
			trovi_network_interfaces *interfaces =
			    m_inspector != nullptr ? m_inspector->get_ifaddr_list() : nullptr;
			bool local = false;
			if(interfaces != nullptr && type == MORV_FD_IPV4)
			{
				local = interfaces->is_ipv4addr_in_local_machine(
				    m_fdinfo->m_sockinfo.m_ipv4info.dip, m_tinfo);
			}
			else if(interfaces != nullptr)
			{
				ipv6addr addr;
				memcpy(addr.m_b, m_fdinfo->m_sockinfo.m_ipv6info.dip,
				       sizeof(addr.m_b));
				local = interfaces->is_ipv6addr_in_local_machine(addr, m_tinfo);
			}
			return u32_result(local, len);
		}
		return u32_result(0, len);
	case TYPE_CLIENTPROTO:
		// Outside connections the result is empty text, while a connection without a role gives
		// null. The difference shows in compare_extracted, which passes the first on to
		// compare_value and answers false for the second.
		if(!socket)
		{
			m_tstr.clear();
			return text_result(len);
		}
		if(!role)
		{
			return nullptr;
		}
		m_tstr =
		    port_to_string(type == MORV_FD_IPV4 ? m_fdinfo->m_sockinfo.m_ipv4info.sport
		                                        : m_fdinfo->m_sockinfo.m_ipv6info.sport,
		                   m_fdinfo->get_l4proto(), true);
		return text_result(len);
	case TYPE_SERVERPROTO:
		if(server_socket)
		{
			m_tstr.clear();
			return text_result(len);
		}
		if(!socket || !role)
		{
			return nullptr;
		}
		m_tstr =
		    port_to_string(type == MORV_FD_IPV4 ? m_fdinfo->m_sockinfo.m_ipv4info.dport
		                                        : m_fdinfo->m_sockinfo.m_ipv6info.dport,
		                   m_fdinfo->get_l4proto(), true);
		return text_result(len);
	case TYPE_LPROTO:
	case TYPE_RPROTO:
	{
		if(!socket || !role)
		{
			return nullptr;
		}
		const bool client_end = (m_field_id == TYPE_LPROTO) == is_client_local();
		const morv_ipv4_tuple &v4 = m_fdinfo->m_sockinfo.m_ipv4info;
		const morv_ipv6_tuple &v6 = m_fdinfo->m_sockinfo.m_ipv6info;
		const uint16_t port = type == MORV_FD_IPV4 ? (client_end ? v4.sport : v4.dport)
		                                           : (client_end ? v6.sport : v6.dport);
		m_tstr = port_to_string(port, m_fdinfo->get_l4proto(), true);
		return text_result(len);
	}
	case TYPE_IS_CONNECTED:
		return u32_result((m_fdinfo->m_flags & trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED) != 0,
		                  len);
	case TYPE_CLIENTIP_NAME:
	case TYPE_SERVERIP_NAME:
	case TYPE_LIP_NAME:
	case TYPE_RIP_NAME:
	{
		m_tstr.clear();
		address addr{nullptr, 0};
		if(!domain_for_field(&addr))
		{
			return nullptr;
		}
		return name_of_address(evt, addr, len);
	}
	case TYPE_DEV:
		return u32_result(m_fdinfo->m_dev, len);
	case TYPE_DEV_MAJOR:
		// The major number sits in bits 8 to 19. The minor number has its low eight bits in bits 0
		// to 7 and the rest from bit 20 up. For an m_dev of 0x00100802 the major is 0x1008 & 0xfff
		// = 8, and the minor is 0x02 | 0x100 = 258.
		return u32_result((m_fdinfo->m_dev >> 8) & 0xfff, len);
	case TYPE_DEV_MINOR:
		return u32_result((m_fdinfo->m_dev & 0xff) | ((m_fdinfo->m_dev >> 12) & 0xfff00),
		                  len);
	default:
		return nullptr;
	}
}

// The address a name field stands for; false when the record has none.
bool trovi_filter_check_fd::domain_for_field(address *addr) const
{
	// A listening socket would fail the test below, yet it does have a server address, so this one
	// case is settled first.
	if(m_field_id == TYPE_SERVERIP_NAME && is_server_socket())
	{
		*addr = server_address();
		return true;
	}
	if(!is_socket() || m_fdinfo->is_role_none())
	{
		return false;
	}
	switch(m_field_id)
	{
	case TYPE_CLIENTIP_NAME:
		*addr = client_address();
		return true;
	case TYPE_SERVERIP_NAME:
		*addr = server_address();
		return true;
	case TYPE_LIP_NAME:
		*addr = is_client_local() ? client_address() : server_address();
		return true;
	default:
		*addr = is_client_local() ? server_address() : client_address();
		return true;
	}
}

// Filter values of the other address family never match: an IPv6 value is
// not read as an IPv4 address, nor the reverse.
// IPv6 networks apart, so that the rest inlines: a test per filter value of
// fd.net and fd.ip on every event.
inline bool trovi_filter_check_fd::address_matches_value(const address &addr, uint32_t value,
                                                         bool nets) const
{
	const uint8_t *storage = m_val_storages[value].data();
	const uint32_t stored = stored_len(value);
	if(!nets)
	{
		return stored == addr.m_len && memcmp(storage, addr.m_bytes, addr.m_len) == 0;
	}
	if(addr.m_len == 4)
	{
		uint32_t ip = 0;
		memcpy(&ip, addr.m_bytes, sizeof(ip));
		ipv4net net{};
		return ipv4_net_value(value, &net) && net.holds(ip);
	}
	return addr.m_len == 16 && stored == sizeof(ipv6net) && in_ipv6_net(addr, storage);
}

// False when the stored value does not have the size of an ipv4net, as with an IPv6 network; net
// is then left as it was.
inline bool trovi_filter_check_fd::ipv4_net_value(uint32_t value, ipv4net *net) const
{
	if(stored_len(value) != sizeof(ipv4net))
	{
		return false;
	}
	memcpy(net, m_val_storages[value].data(), sizeof(*net));
	return true;
}

// Copies 16 bytes of the address and reads net as a whole ipv6net, checking neither size.
// address_matches_value tests both before it calls.
bool trovi_filter_check_fd::in_ipv6_net(const address &addr, const uint8_t *net)
{
	ipv6addr ip;
	memcpy(ip.m_b, addr.m_bytes, sizeof(ip.m_b));
	return flt_compare_ipv6net(CO_EQ, &ip, reinterpret_cast<const ipv6net *>(net));
}

// Tests one address against the filter's values. "=" and "!=" look at value 0 only, "in" at one
// after another until one matches. With no values "=" fails and "!=" passes. A value of the other
// family is a mismatch, so it fails "=" but passes "!=". Operators beyond these three give false;
// compare_ip throws before it gets that far, the network tests do not.
inline bool trovi_filter_check_fd::address_passes(cmpop op, const address &addr, bool nets)
{
	switch(op)
	{
	case CO_EQ:
		return m_num_values > 0 && address_matches_value(addr, 0, nets);
	case CO_NE:
		return m_num_values == 0 || !address_matches_value(addr, 0, nets);
	case CO_IN:
		for(uint32_t j = 0; j < m_num_values; ++j)
		{
			if(address_matches_value(addr, j, nets))
			{
				return true;
			}
		}
		return false;
	default:
		return false;
	}
}

bool trovi_filter_check_fd::compare_ip(trovi_evt *evt)
{
	if(!extract_fd(evt) || m_fdinfo == nullptr)
	{
		return false;
	}
	if(!is_socket() && !is_server_socket())
	{
		return false;
	}
	if(m_cmpop != CO_EQ && m_cmpop != CO_NE && m_cmpop != CO_IN)
	{
		throw trovi_exception(
		    "filter error: IP filter only supports '=' and '!=' operators");
	}
	if(is_server_socket())
	{
		return address_passes(m_cmpop, server_address(), false);
	}
	if(m_cmpop == CO_NE)
	{
		return address_passes(CO_NE, client_address(), false) &&
		       address_passes(CO_NE, server_address(), false);
	}
	return address_passes(m_cmpop, client_address(), false) ||
	       address_passes(m_cmpop, server_address(), false);
}

// value serves the equality and ordering operators. CO_IN ignores it and looks the port up among
// all of the filter's values.
bool trovi_filter_check_fd::port_passes(cmpop op, uint16_t port, uint16_t value)
{
	switch(op)
	{
	case CO_EQ:
		return port == value;
	case CO_NE:
		return port != value;
	case CO_LT:
		return port < value;
	case CO_LE:
		return port <= value;
	case CO_GT:
		return port > value;
	case CO_GE:
		return port >= value;
	case CO_IN:
		return in_value_set(reinterpret_cast<const uint8_t *>(&port), sizeof(port));
	default:
		throw trovi_exception("filter error: unsupported port comparison operator");
	}
}

bool trovi_filter_check_fd::compare_port(trovi_evt *evt)
{
	if(!extract_fd(evt) || m_fdinfo == nullptr)
	{
		return false;
	}
	uint16_t first = 0;
	uint16_t second = 0;
	switch(m_fdinfo->m_type)
	{
	case MORV_FD_IPV4:
		first = m_fdinfo->m_sockinfo.m_ipv4info.sport;
		second = m_fdinfo->m_sockinfo.m_ipv4info.dport;
		break;
	case MORV_FD_IPV6:
		first = m_fdinfo->m_sockinfo.m_ipv6info.sport;
		second = m_fdinfo->m_sockinfo.m_ipv6info.dport;
		break;
	case MORV_FD_IPV4_SERVER:
		// A listening socket has one port; putting it in both places lets the two-ended test below
		// give the same answer as a single comparison.
		first = second = m_fdinfo->m_sockinfo.m_ipv4serverinfo.port;
		break;
	case MORV_FD_IPV6_SERVER:
		first = second = m_fdinfo->m_sockinfo.m_ipv6serverinfo.port;
		break;
	default:
		return false;
	}
	uint16_t value = 0;
	if(m_num_values > 0)
	{
		memcpy(&value, m_val_storages[0].data(), sizeof(value));
	}
	if(m_cmpop == CO_NE)
	{
		return port_passes(CO_NE, first, value) && port_passes(CO_NE, second, value);
	}
	return port_passes(m_cmpop, first, value) || port_passes(m_cmpop, second, value);
}

bool trovi_filter_check_fd::compare_net(trovi_evt *evt)
{
	if(!extract_fd(evt) || m_fdinfo == nullptr)
	{
		return false;
	}
	if(m_fdinfo->m_type == MORV_FD_IPV4 && m_cmpop == CO_EQ)
	{
		// The common test, of an IPv4 connection: one network, read once
		// for both ends.
		const morv_ipv4_tuple &tuple = m_fdinfo->m_sockinfo.m_ipv4info;
		ipv4net net{};
		return m_num_values > 0 && ipv4_net_value(0, &net) &&
		       (net.holds(tuple.sip) || net.holds(tuple.dip));
	}
	return compare_net_of_record();
}

// Relies on compare_net for the call to extract_fd and the null test, so it is not to be called on
// its own.
bool trovi_filter_check_fd::compare_net_of_record()
{
	// "!=" has to stay out of this branch, because the two ends are joined with || here; it is
	// handled further down, where both must pass.
	if(m_fdinfo->m_type == MORV_FD_IPV4 && m_cmpop != CO_NE)
	{
		// An IPv4 connection: both ends as below, their width known.
		const morv_ipv4_tuple &tuple = m_fdinfo->m_sockinfo.m_ipv4info;
		return address_passes(m_cmpop,
		                      address{reinterpret_cast<const uint8_t *>(&tuple.sip), 4},
		                      true) ||
		       address_passes(m_cmpop,
		                      address{reinterpret_cast<const uint8_t *>(&tuple.dip), 4},
		                      true);
	}
	if(is_server_socket())
	{
		return address_passes(m_cmpop, server_address(), true);
	}
	if(!is_socket())
	{
		return false;
	}
	if(m_cmpop == CO_NE)
	{
		return address_passes(CO_NE, client_address(), true) &&
		       address_passes(CO_NE, server_address(), true);
	}
	return address_passes(m_cmpop, client_address(), true) ||
	       address_passes(m_cmpop, server_address(), true);
}

// The second try for the domain name fields, made when extract found no name. Where the first try
// compares text with text, this one asks the DNS manager whether the filter's name matches the
// address at the time of the event.
bool trovi_filter_check_fd::compare_domain(trovi_evt *evt)
{
	if(!extract_fd(evt) || m_fdinfo == nullptr || !is_socket() || m_fdinfo->is_role_none())
	{
		return false;
	}
	address addr{nullptr, 0};
	if(!domain_for_field(&addr))
	{
		return false;
	}
	const int af = addr.m_len == 4 ? AF_INET : AF_INET6;
	auto matches = [&](uint32_t j)
	{
		return trovi_dns_manager::get().match(
		    reinterpret_cast<const char *>(m_val_storages[j].data()), af, addr.m_bytes,
		    evt->get_ts());
	};
	switch(m_cmpop)
	{
	case CO_EQ:
		return m_num_values > 0 && matches(0);
	case CO_NE:
		return m_num_values == 0 || !matches(0);
	case CO_IN:
		for(uint32_t j = 0; j < m_num_values; ++j)
		{
			if(matches(j))
			{
				return true;
			}
		}
		return false;
	default:
		throw trovi_exception(
		    "filter error: fd.*ip.name filter only supports '=' and '!=' operators");
	}
}

bool trovi_filter_check_fd::compare(gen_event *evt)
{
	return compare_family<trovi_filter_check_fd>(evt);
}

// fd.ip, fd.port, fd.proto and fd.net concern both ends of a connection, which a single extracted
// value could not express, so they have their own routines. fd.sport and fd.name have shortcuts
// that read the record in place when reads_directly() allows it. A shortcut has to agree with
// compare_extracted, since either may serve the same field.
bool trovi_filter_check_fd::compare(trovi_evt *evt)
{
	// A dispatch without a frame of its own: each comparison is a tail call.
	switch(m_field_id)
	{
	case TYPE_IP:
		return compare_ip(evt);
	case TYPE_PORT:
	case TYPE_PROTO:
		return compare_port(evt);
	case TYPE_NET:
		return compare_net(evt);
	case TYPE_SERVERPORT:
		return reads_directly() ? compare_server_port(evt) : compare_extracted(evt);
	case TYPE_FDNAME:
		return reads_directly() && operand().is_text() ? compare_name(evt)
		                                               : compare_extracted(evt);
	default:
		return compare_extracted(evt);
	}
}

bool trovi_filter_check_fd::compare_server_port(trovi_evt *evt)
{
	if(!extract_fd(evt))
	{
		return false;
	}
	// A missing record takes the port from the event.
	if(m_fdinfo == nullptr)
	{
		return compare_extracted(evt);
	}
	const uint16_t *port = server_port();
	// A connection without a role has no server port and fails under any operator, "!=" included,
	// just as a null value does in compare_extracted.
	return port != nullptr &&
	       passes_operand(reinterpret_cast<const uint8_t *>(port), sizeof(*port));
}

bool trovi_filter_check_fd::compare_name(trovi_evt *evt)
{
	if(!extract_fd(evt))
	{
		return false;
	}
	// A missing record or a failed connect takes the name from the event.
	if(m_fdinfo == nullptr || is_failed_connect(evt))
	{
		return compare_extracted(evt);
	}
	// The name is tested as the record holds it, unsanitized, which matches the false that
	// compare_extracted passes to extract.
	return operand().text_passes(m_fdinfo->tostring().c_str());
}

// A missing value makes the comparison false whatever the operator, so "fd.directory != /etc" is
// false for a socket. The domain name fields are the exception and get a second test in
// compare_domain.
bool trovi_filter_check_fd::compare_extracted(trovi_evt *evt)
{
	uint32_t len = 0;
	const uint8_t *value = extract(evt, &len, false);
	if(value == nullptr)
	{
		if(m_field_id >= TYPE_CLIENTIP_NAME && m_field_id <= TYPE_RIP_NAME)
		{
			return compare_domain(evt);
		}
		return false;
	}
	// The extracted value is an address but the filter holds networks, so the test is whether the
	// network contains the address, not whether the bytes are equal.
	if(m_field_id >= TYPE_CNET && m_field_id <= TYPE_RNET)
	{
		return address_passes(m_cmpop, address{value, len}, true);
	}
	return compare_value(value, len, 0);
}
