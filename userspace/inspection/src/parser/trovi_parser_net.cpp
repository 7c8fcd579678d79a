// Handlers of socket and data-transfer events: socket records created on
// socket, socketpair, accept and unseen sendto calls, their tuples, roles
// and connection states kept current by bind, connect and the reads and
// writes that carry addresses, and every transfer reported to the listener
// and to the decoders registered on the descriptor; writes to /dev/null that
// hold span records become tracer events.
#include "fd/trovi_protodecoder.h"
#include "fd/trovi_protodecoder_list.h"
#include "fd/trovi_socket_text.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "logger/trovi_logger.h"
#include "net/trovi_network_interfaces.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser.h"
#include "parser/trovi_parser_params.h"
#include "threads/trovi_threadinfo.h"
#include "tracers/trovi_tracerparser.h"

#include <cinttypes>
#include <cstring>
#include <optional>

using namespace trovi_parser_params;

namespace
{
// Values of the first byte of a packed address or tuple. They match Linux's AF_ numbers, so the
// same constants also serve for the domain argument of socket.
constexpr uint8_t FAMILY_UNIX = 1;
constexpr uint8_t FAMILY_INET = 2;
constexpr uint8_t FAMILY_INET6 = 10;
constexpr uint8_t FAMILY_NETLINK = 16;

constexpr uint8_t L4_ICMP = 4;
constexpr uint32_t SOCK_STREAM_TYPE = 1;
constexpr uint32_t SOCK_DGRAM_TYPE = 2;
constexpr uint32_t SOCK_RAW_TYPE = 3;

// Linux's -EINPROGRESS: a non-blocking connect that has started but is not settled yet. It is kept
// apart from the other negative results, which mean failure.
constexpr int64_t EINPROGRESS_RESULT = -115;
constexpr uint8_t LEVEL_SOL_SOCKET = 1;
constexpr uint8_t OPTION_SO_ERROR = 4;

// Bytes a packed parameter needs before its fields can be read.
constexpr uint32_t IPV4_TUPLE_LEN = 13;
// One family byte, 16 address bytes and 2 port bytes for the source, then 16 and 2 for the
// destination: 1 + 16 + 2 + 16 + 2 = 37. The IPv4 form has 4-byte addresses and so needs 13.
constexpr uint32_t IPV6_TUPLE_LEN = 37;
// One family byte and two 8-byte values. The path starts right after them, so a tuple of exactly
// 17 bytes has an empty path.
constexpr uint32_t UNIX_TUPLE_LEN = 17;
// One end alone, as bind and connect enter carry it: family, 4 address bytes, 2 port bytes.
constexpr uint32_t IPV4_ADDRESS_LEN = 7;
constexpr uint32_t IPV6_ADDRESS_LEN = 19;
// One leading byte, then the 8-byte error value read at offset 1.
constexpr uint32_t SO_ERROR_VALUE_LEN = 9;

// These three bits exclude one another: set_connection_state clears them all before it sets one.
// Other flags, such as roles and tracer marks, lie outside the mask and survive a change of state.
constexpr uint32_t CONNECTION_STATES = trovi_fdinfo_t::FLAGS_CONNECTION_PENDING |
                                       trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED |
                                       trovi_fdinfo_t::FLAGS_CONNECTION_FAILED;

// The marks of a record that is, or may become, a tracer's.
constexpr uint32_t TRACER_FLAGS =
    trovi_fdinfo_t::FLAGS_IS_TRACER_FD | trovi_fdinfo_t::FLAGS_IS_TRACER_FILE;

void set_connection_state(trovi_fdinfo_t *fdinfo, uint32_t state)
{
	fdinfo->m_flags = (fdinfo->m_flags & ~CONNECTION_STATES) | state;
}

void mark_pending(trovi_fdinfo_t *fdinfo)
{
	set_connection_state(fdinfo, trovi_fdinfo_t::FLAGS_CONNECTION_PENDING);
}

void mark_connected(trovi_fdinfo_t *fdinfo)
{
	set_connection_state(fdinfo, trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED);
}

void mark_failed(trovi_fdinfo_t *fdinfo)
{
	set_connection_state(fdinfo, trovi_fdinfo_t::FLAGS_CONNECTION_FAILED);
}

bool is_ip_socket(const trovi_fdinfo_t *fdinfo)
{
	return fdinfo->m_type == MORV_FD_IPV4 || fdinfo->m_type == MORV_FD_IPV6;
}

// Fields are copied out because packed offsets are not aligned: an IPv4 address sits at offset 1
// and its port at offset 5, where a direct load through a cast pointer would be undefined.
template <typename T> T read_at(const uint8_t *bytes, uint32_t offset)
{
	T v;
	memcpy(&v, bytes + offset, sizeof(v));
	return v;
}

// A packed address or tuple whose layout fits its length. A parameter too
// short for its family's layout counts as empty, as does one without bytes.
struct packed_address
{
	const uint8_t *m_bytes = nullptr;
	uint32_t m_len = 0;

	// Test this before calling family(), which reads the first byte without a check.
	bool empty() const { return m_bytes == nullptr; }
	uint8_t family() const { return m_bytes[0]; }
};

// Checks the length once so that the callers can read at fixed offsets without further tests. The
// tuple argument picks between two layouts of the same family: an IPv4 parameter of 7 bytes is a
// whole address, but with tuple set it needs 13 and comes back empty.
packed_address read_packed(const trovi_evt_param *p, bool tuple)
{
	packed_address addr;
	if(p == nullptr || p->m_len == 0)
	{
		return addr;
	}
	const uint8_t *bytes = reinterpret_cast<const uint8_t *>(p->m_val);
	// A family without a case below is let through with just its family byte guaranteed, so
	// nothing beyond offset 0 may be read for it.
	uint32_t need = 1;
	switch(bytes[0])
	{
	case FAMILY_INET:
		need = tuple ? IPV4_TUPLE_LEN : IPV4_ADDRESS_LEN;
		break;
	case FAMILY_INET6:
		need = tuple ? IPV6_TUPLE_LEN : IPV6_ADDRESS_LEN;
		break;
	case FAMILY_UNIX:
		need = tuple ? UNIX_TUPLE_LEN : 1;
		break;
	default:
		break;
	}
	if(p->m_len < need)
	{
		return addr;
	}
	addr.m_bytes = bytes;
	addr.m_len = p->m_len;
	return addr;
}

// Read in place: a handler reads an event's address once, mostly its only
// parameter besides the result.
packed_address packed_param(trovi_evt *evt, uint32_t index, bool tuple)
{
	const trovi_evt_param p = param_in_place(evt, index);
	// The result keeps the pointer to the value's bytes, not to p, so it stays usable after p goes
	// out of scope.
	return read_packed(&p, tuple);
}

// The path of a unix tuple, bounded by the parameter.
std::string unix_path(const packed_address &addr)
{
	// Relies on read_packed having been called with tuple set: the length is then at least 17 and
	// the subtraction below cannot wrap. strnlen also copes with a path that has no terminator.
	const char *path = reinterpret_cast<const char *>(addr.m_bytes) + UNIX_TUPLE_LEN;
	return std::string(path, strnlen(path, addr.m_len - UNIX_TUPLE_LEN));
}

bool is_zero(const uint32_t *address)
{
	return address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0;
}

bool same_address(const uint32_t *a, const uint32_t *b)
{
	return memcmp(a, b, 16) == 0;
}

// The record's type tells which member of m_sockinfo holds the protocol, so this must be read
// before the type is changed.
uint8_t current_l4proto(const trovi_fdinfo_t *fdinfo)
{
	switch(fdinfo->m_type)
	{
	case MORV_FD_IPV6:
		return fdinfo->m_sockinfo.m_ipv6info.l4proto;
	case MORV_FD_IPV4_SERVER:
		return fdinfo->m_sockinfo.m_ipv4serverinfo.l4proto;
	case MORV_FD_IPV6_SERVER:
		return fdinfo->m_sockinfo.m_ipv6serverinfo.l4proto;
	default:
		return fdinfo->m_sockinfo.m_ipv4info.l4proto;
	}
}

// Maps the arguments of socket to a transport. The protocol number decides first, by its IANA
// value (6 TCP, 17 UDP, 1 ICMP, 255 raw); with 0 the socket type decides. A result of 0 means
// undecided, which update_fd later turns into UDP.
uint8_t l4proto_of(uint32_t type, uint32_t protocol)
{
	switch(protocol)
	{
	case 6:
		return type == SOCK_RAW_TYPE ? MORV_L4_RAW : MORV_L4_TCP;
	case 17:
		return type == SOCK_RAW_TYPE ? MORV_L4_RAW : MORV_L4_UDP;
	case 0:
		return type == SOCK_STREAM_TYPE  ? MORV_L4_TCP
		       : type == SOCK_DGRAM_TYPE ? MORV_L4_UDP
		                                 : 0;
	case 1:
		return type == SOCK_RAW_TYPE ? MORV_L4_RAW : L4_ICMP;
	case 255:
		return MORV_L4_RAW;
	default:
		return 0;
	}
}

// The ends of a TCP connection do not change between transfers, so once such a record has a name,
// parse_rw_exit_fully skips the tuple that comes with the data.
bool is_named_ipv4_tcp(const trovi_fdinfo_t *fdinfo)
{
	return !fdinfo->tostring().empty() && fdinfo->m_type == MORV_FD_IPV4 &&
	       fdinfo->m_sockinfo.m_ipv4info.l4proto == MORV_L4_TCP;
}

// Types not listed here are handled as writes by parse_rw_exit_fully, so a new read event must be
// added here to reach on_read.
bool is_read_exit(uint16_t etype)
{
	switch(etype)
	{
	case 7:
	case 33:
	case 35:
	case 53:
	case 113:
	case 117:
	case 121:
		return true;
	default:
		return false;
	}
}

// A read or write exit whose record carries the peer's address (recvfrom,
// recvmsg, sendto, sendmsg).
bool carries_address(uint16_t etype)
{
	// Keep in step with parse_rw_exit_fully, which takes the tuple from the exit itself for 35 and
	// 53 and from the enter for 31 and 49. A type missing here could leave through the short path
	// of parse_rw_exit with its address unread.
	return etype == 35 || etype == 53 || etype == 31 || etype == 49;
}

// A record's parameter as text, the form a descriptor name takes.
std::string param_text(trovi_evt *evt, uint32_t index)
{
	const char *resolved = nullptr;
	return evt->get_param_as_str(index, &resolved);
}
} // namespace

bool trovi_parser::update_ipv4_addresses_and_ports(trovi_fdinfo_t *fdinfo, uint32_t sip,
                                                   uint16_t sport, uint32_t dip, uint16_t dport,
                                                   bool overwrite)
{
	morv_ipv4_tuple &t = fdinfo->m_sockinfo.m_ipv4info;
	if(fdinfo->m_type == MORV_FD_IPV4)
	{
		const bool same =
		    t.sip == sip && t.sport == sport && t.dip == dip && t.dport == dport;
		// A record may have been turned round by swap_addresses. With A:5000 -> B:53 stored, a
		// tuple B:53 -> A:5000 is the same conversation and must not count as a change, or the
		// callers would swap and rename it again.
		const bool reversed =
		    t.sip == dip && t.sport == dport && t.dip == sip && t.dport == sport;
		if(same || reversed)
		{
			return false;
		}
	}
	bool changed = false;
	if(t.sip != sip || t.sport != sport)
	{
		t.sip = sip;
		t.sport = sport;
		changed = true;
	}
	if(t.dip == 0 || (overwrite && t.dip != dip))
	{
		t.dip = dip;
		changed = true;
	}
	if(t.dport == 0 || (overwrite && t.dport != dport))
	{
		t.dport = dport;
		changed = true;
	}
	return changed;
}

// Offsets in the packed tuple: source address 1, source port 5, destination address 7, destination
// port 11. The caller must have checked for 13 bytes.
bool trovi_parser::set_ipv4_addresses_and_ports(trovi_fdinfo_t *fdinfo, const uint8_t *tuple,
                                                bool overwrite)
{
	return update_ipv4_addresses_and_ports(
	    fdinfo, read_at<uint32_t>(tuple, 1), read_at<uint16_t>(tuple, 5),
	    read_at<uint32_t>(tuple, 7), read_at<uint16_t>(tuple, 11), overwrite);
}

// A mapped address keeps its IPv4 part in the last 4 of its 16 bytes. The source starts at 1, so
// its part is at 13; the destination starts at 19, so its part is at 31. The ports stay at 17 and
// 35.
bool trovi_parser::set_ipv4_mapped_ipv6_addresses_and_ports(trovi_fdinfo_t *fdinfo,
                                                            const uint8_t *tuple, bool overwrite)
{
	return update_ipv4_addresses_and_ports(
	    fdinfo, read_at<uint32_t>(tuple, 13), read_at<uint16_t>(tuple, 17),
	    read_at<uint32_t>(tuple, 31), read_at<uint16_t>(tuple, 35), overwrite);
}

// Follows the same rules as update_ipv4_addresses_and_ports: a tuple equal to the record in either
// direction is no change, and a known destination gives way only to overwrite.
bool trovi_parser::set_ipv6_addresses_and_ports(trovi_fdinfo_t *fdinfo, const uint8_t *tuple,
                                                bool overwrite)
{
	// The addresses are copied to aligned arrays first, since they start at the odd offsets 1 and
	// 19 of the tuple.
	uint32_t sip[4];
	uint32_t dip[4];
	memcpy(sip, tuple + 1, sizeof(sip));
	memcpy(dip, tuple + 19, sizeof(dip));
	const uint16_t sport = read_at<uint16_t>(tuple, 17);
	const uint16_t dport = read_at<uint16_t>(tuple, 35);
	morv_ipv6_tuple &t = fdinfo->m_sockinfo.m_ipv6info;
	if(fdinfo->m_type == MORV_FD_IPV6)
	{
		const bool same = same_address(t.sip, sip) && t.sport == sport &&
		                  same_address(t.dip, dip) && t.dport == dport;
		const bool reversed = same_address(t.sip, dip) && t.sport == dport &&
		                      same_address(t.dip, sip) && t.dport == sport;
		if(same || reversed)
		{
			return false;
		}
	}
	bool changed = false;
	if(!same_address(t.sip, sip) || t.sport != sport)
	{
		memcpy(t.sip, sip, sizeof(sip));
		t.sport = sport;
		changed = true;
	}
	if(is_zero(t.dip) || (overwrite && !same_address(t.dip, dip)))
	{
		memcpy(t.dip, dip, sizeof(dip));
		changed = true;
	}
	if(t.dport == 0 || (overwrite && t.dport != dport))
	{
		t.dport = dport;
		changed = true;
	}
	return changed;
}

// Any type but IPv6 is handled as IPv4, so callers check that the record is an IP socket before
// they call this.
void trovi_parser::swap_addresses(trovi_fdinfo_t *fdinfo)
{
	if(fdinfo->m_type == MORV_FD_IPV6)
	{
		morv_ipv6_tuple &t = fdinfo->m_sockinfo.m_ipv6info;
		uint32_t ip[4];
		memcpy(ip, t.sip, sizeof(ip));
		memcpy(t.sip, t.dip, sizeof(ip));
		memcpy(t.dip, ip, sizeof(ip));
		std::swap(t.sport, t.dport);
		return;
	}
	morv_ipv4_tuple &t = fdinfo->m_sockinfo.m_ipv4info;
	std::swap(t.sip, t.dip);
	std::swap(t.sport, t.dport);
}

// Takes the two 8-byte values at offsets 1 and 9. There is no comparison with the old ones, so the
// result is true for every call.
bool trovi_parser::set_unix_info(trovi_fdinfo_t *fdinfo, const uint8_t *tuple)
{
	fdinfo->m_sockinfo.m_unixinfo.source = read_at<uint64_t>(tuple, 1);
	fdinfo->m_sockinfo.m_unixinfo.destination = read_at<uint64_t>(tuple, 9);
	return true;
}

void trovi_parser::rename_from_tuple(trovi_fdinfo_t *fdinfo)
{
	fdinfo->add_filename_from_tuple(m_inspector->m_hostname_and_port_resolution_mode);
}

void trovi_parser::tell_connect_decoders(trovi_evt *evt, trovi_pd_callback_type kind)
{
	for(trovi_protodecoder *decoder : m_connect_decoders)
	{
		decoder->on_event(evt, kind);
	}
}

// Takes the tuple of a transfer into the event's record. False means there was no usable tuple or
// the record already held it in one of the two directions; the callers then leave role, direction
// and name as they are. The event must have a record.
bool trovi_parser::update_fd(trovi_evt *evt, const trovi_evt_param *param)
{
	const packed_address addr = read_packed(param, true);
	if(addr.empty())
	{
		return false;
	}
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	switch(addr.family())
	{
	case FAMILY_INET:
		// A bound socket keeps its protocol in the server member. It is carried over before the
		// type changes, because afterwards the protocol is looked up in m_ipv4info.
		if(fdinfo->m_type == MORV_FD_IPV4_SERVER)
		{
			const uint8_t l4proto = fdinfo->m_sockinfo.m_ipv4serverinfo.l4proto;
			fdinfo->m_sockinfo.m_ipv4info.l4proto = l4proto;
		}
		fdinfo->m_type = MORV_FD_IPV4;
		if(!set_ipv4_addresses_and_ports(fdinfo, addr.m_bytes, true))
		{
			return false;
		}
		break;
	case FAMILY_INET6:
		// Both ends must be mapped for the record to become IPv4. If one end is a true IPv6
		// address, the full 16 bytes of both are needed.
		if(trovi_utils::is_ipv4_mapped_ipv6(addr.m_bytes + 1) &&
		   trovi_utils::is_ipv4_mapped_ipv6(addr.m_bytes + 19))
		{
			fdinfo->m_type = MORV_FD_IPV4;
			if(!set_ipv4_mapped_ipv6_addresses_and_ports(fdinfo, addr.m_bytes, true))
			{
				return false;
			}
		}
		else
		{
			fdinfo->m_type = MORV_FD_IPV6;
			if(!set_ipv6_addresses_and_ports(fdinfo, addr.m_bytes, true))
			{
				return false;
			}
		}
		break;
	case FAMILY_UNIX:
		fdinfo->m_type = MORV_FD_UNIX;
		// Unix tuples are not compared with the record: each one counts as a change and reaches
		// the decoders.
		set_unix_info(fdinfo, addr.m_bytes);
		fdinfo->add_filename(unix_path(addr));
		tell_connect_decoders(evt, CT_TUPLE_CHANGE);
		return true;
	// Other families leave type and addresses alone but still return true below, so that the
	// caller can name a non-IP record from the parameter's text.
	default:
		break;
	}

	// The protocol is 0 when l4proto_of could not tell or the socket call gave no answer. A socket
	// that gets its peer from a transfer is then taken as UDP.
	if(fdinfo->m_type == MORV_FD_IPV4 && fdinfo->m_sockinfo.m_ipv4info.l4proto == 0)
	{
		fdinfo->m_sockinfo.m_ipv4info.l4proto = MORV_L4_UDP;
	}
	else if(fdinfo->m_type == MORV_FD_IPV6 && fdinfo->m_sockinfo.m_ipv6info.l4proto == 0)
	{
		fdinfo->m_sockinfo.m_ipv6info.l4proto = MORV_L4_UDP;
	}
	if(m_inspector->get_ifaddr_list() != nullptr)
	{
		m_inspector->get_ifaddr_list()->update_fd(fdinfo);
	}
	tell_connect_decoders(evt, CT_TUPLE_CHANGE);
	return true;
}

// The event must have a thread, as tinfo is used without a test; both callers check it. The
// event's record is set even when the table gives none, so it may be null afterwards.
void trovi_parser::add_socket(trovi_evt *evt, int64_t fd, uint32_t domain, uint32_t type,
                              uint32_t protocol)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	int32_t fdtype;
	switch(domain)
	{
	case FAMILY_UNIX:
		fdtype = MORV_FD_UNIX;
		break;
	case FAMILY_INET:
		fdtype = MORV_FD_IPV4;
		break;
	case FAMILY_INET6:
		fdtype = MORV_FD_IPV6;
		break;
	case FAMILY_NETLINK:
		fdtype = MORV_FD_NETLINK;
		break;
	// An unknown domain still gets a record, so that later events on the descriptor find one.
	default:
		fdtype = MORV_FD_UNKNOWN;
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "Unknown fd fd=%" PRId64 " domain=%" PRIu32 " type=%" PRIu32
		                " protocol=%" PRIu32 " pid=%" PRId64 " comm=%s",
		                fd, domain, type, protocol, tinfo->m_pid, tinfo->m_comm.c_str());
		break;
	}
	// Built where it is stored: a new record's addresses are zero.
	trovi_fdinfo_t *fdinfo = tinfo->add_fd(fd);
	if(fdinfo != nullptr)
	{
		fdinfo->m_type = fdtype;
		if(domain == FAMILY_INET)
		{
			fdinfo->m_sockinfo.m_ipv4info.l4proto = l4proto_of(type, protocol);
		}
		else if(domain == FAMILY_INET6)
		{
			fdinfo->m_sockinfo.m_ipv6info.l4proto = l4proto_of(type, protocol);
		}
	}
	evt->m_fdinfo = fdinfo;
}

// The exit supplies the new descriptor as its result, while domain, type and protocol come from
// the enter event. Without the enter nothing can be said about the socket, and no record is made.
void trovi_parser::parse_socket_exit(trovi_evt *evt)
{
	const int64_t fd = result(evt);
	if(fd < 0 || evt->m_tinfo == nullptr)
	{
		return;
	}
	trovi_evt *enter = enter_event_of(evt);
	if(enter == nullptr)
	{
		return;
	}
	// Read in place: the enter event is read once.
	const params_in_place<3> entered(enter, 2);
	add_socket(evt, fd, value_of<uint32_t>(entered.at(0), 0),
	           value_of<uint32_t>(entered.at(1), 1), value_of<uint32_t>(entered.at(2), 2));
}

// Works on the enter of sendto, which carries the descriptor at 0 and the destination tuple at 2.
// The record must exist before the exit comes, since parse_rw_exit_fully reports no transfer for
// an event without one.
void trovi_parser::infer_sendto_fdinfo(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	// A short record is still saved as the enter of its exit.
	if(evt->m_fdinfo != nullptr || tinfo == nullptr || evt->get_num_params() < 3)
	{
		return;
	}
	const int64_t fd = value<int64_t>(evt, 0);
	const packed_address addr = packed_param(evt, 2, true);
	if(fd < 0 || addr.empty() ||
	   (addr.family() != FAMILY_INET && addr.family() != FAMILY_INET6))
	{
		return;
	}
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "Call to sendto() with fd=%" PRId64
	                "; missing socket() data. Adding socket %s/SOCK_DGRAM/IPPROTO_UDP for "
	                "command '%s', pid %" PRId64,
	                fd, addr.family() == FAMILY_INET ? "ZEK_AF_INET" : "ZEK_AF_INET6",
	                tinfo->m_comm.c_str(), tinfo->m_pid);
	// The tuple's family byte doubles as the domain, and a datagram socket with protocol 17 comes
	// out of l4proto_of as UDP. The addresses stay zero until the exit fills them through
	// update_fd.
	add_socket(evt, fd, addr.family(), SOCK_DGRAM_TYPE, 17);
}

void trovi_parser::parse_socketpair_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(result(evt) < 0 || tinfo == nullptr)
	{
		return;
	}
	const int64_t fd1 = value<int64_t>(evt, 1);
	const int64_t fd2 = value<int64_t>(evt, 2);
	trovi_fdinfo_t fdinfo;
	fdinfo.m_type = MORV_FD_UNIX;
	fdinfo.m_sockinfo.m_unixinfo.source = value<uint64_t>(evt, 3);
	fdinfo.m_sockinfo.m_unixinfo.destination = value<uint64_t>(evt, 4);
	tinfo->add_fd(fd1, fdinfo);
	tinfo->add_fd(fd2, fdinfo);
	// Points at the table's record for the first descriptor, since the local fdinfo ends with this
	// call. The second end gets an equal record but is not tied to the event.
	evt->m_fdinfo = tinfo->get_fd(fd1);
}

void trovi_parser::parse_bind_exit(trovi_evt *evt)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	if(fdinfo == nullptr || result(evt) < 0)
	{
		return;
	}
	// bind carries a single address, not a tuple, hence the shorter layout.
	const packed_address addr = packed_param(evt, 1, false);
	if(addr.empty())
	{
		return;
	}
	// Read before the type becomes a server type, because the type decides which member the
	// protocol comes from. It is then stored again in the server member.
	const uint8_t l4proto = current_l4proto(fdinfo);
	// Port 0 asks the system to pick a port, so the address does not yet name a service: the type
	// and role stay as they were, while the name is still set and the listener still told.
	if(addr.family() == FAMILY_INET && read_at<uint16_t>(addr.m_bytes, 5) != 0)
	{
		morv_ipv4_server &server = fdinfo->m_sockinfo.m_ipv4serverinfo;
		fdinfo->m_type = MORV_FD_IPV4_SERVER;
		server.ip = read_at<uint32_t>(addr.m_bytes, 1);
		server.port = read_at<uint16_t>(addr.m_bytes, 5);
		server.l4proto = l4proto;
		fdinfo->m_flags |= trovi_fdinfo_t::FLAGS_ROLE_SERVER;
	}
	else if(addr.family() == FAMILY_INET6 && read_at<uint16_t>(addr.m_bytes, 17) != 0)
	{
		const uint16_t port = read_at<uint16_t>(addr.m_bytes, 17);
		// A mapped address is stored as an IPv4 server with the 4 bytes at offset 13, so the
		// record has the form that IPv4 peers will show.
		if(trovi_utils::is_ipv4_mapped_ipv6(addr.m_bytes + 1))
		{
			morv_ipv4_server &server = fdinfo->m_sockinfo.m_ipv4serverinfo;
			fdinfo->m_type = MORV_FD_IPV4_SERVER;
			server.ip = read_at<uint32_t>(addr.m_bytes, 13);
			server.port = port;
			server.l4proto = l4proto;
		}
		else
		{
			morv_ipv6_server &server = fdinfo->m_sockinfo.m_ipv6serverinfo;
			fdinfo->m_type = MORV_FD_IPV6_SERVER;
			memcpy(server.ip, addr.m_bytes + 1, sizeof(server.ip));
			server.port = port;
			server.l4proto = l4proto;
		}
		fdinfo->m_flags |= trovi_fdinfo_t::FLAGS_ROLE_SERVER;
	}
	fdinfo->add_filename(param_text(evt, 1));
	if(m_fd_listener != nullptr)
	{
		m_fd_listener->on_bind(evt);
	}
}

void trovi_parser::parse_connect_enter(trovi_evt *evt)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	if(fdinfo == nullptr)
	{
		return;
	}
	// The pending state is kept just when connection tracking is on. Without tracking the state is
	// left to the exit.
	if(m_track_connection_status)
	{
		mark_pending(fdinfo);
	}
	trovi_evt_param address;
	if(!evt->peek_param(1, &address))
	{
		// Old records carry no address: the destination is unknown until
		// the exit.
		if(fdinfo->m_type == MORV_FD_IPV4)
		{
			fdinfo->m_sockinfo.m_ipv4info.dip = 0;
			fdinfo->m_sockinfo.m_ipv4info.dport = 0;
		}
		else if(fdinfo->m_type == MORV_FD_IPV6)
		{
			memset(fdinfo->m_sockinfo.m_ipv6info.dip, 0, 16);
			fdinfo->m_sockinfo.m_ipv6info.dport = 0;
		}
		rename_from_tuple(fdinfo);
		return;
	}
	const packed_address addr = read_packed(&address, false);
	if(addr.empty())
	{
		return;
	}
	// Just the destination is known at this point. The source comes with the exit's tuple, which
	// is applied without overwrite so that the destination noted here is kept.
	if(addr.family() == FAMILY_INET)
	{
		fdinfo->m_type = MORV_FD_IPV4;
		fdinfo->m_sockinfo.m_ipv4info.dip = read_at<uint32_t>(addr.m_bytes, 1);
		fdinfo->m_sockinfo.m_ipv4info.dport = read_at<uint16_t>(addr.m_bytes, 5);
	}
	else if(addr.family() == FAMILY_INET6)
	{
		const uint16_t port = read_at<uint16_t>(addr.m_bytes, 17);
		if(trovi_utils::is_ipv4_mapped_ipv6(addr.m_bytes + 1))
		{
			fdinfo->m_type = MORV_FD_IPV4;
			fdinfo->m_sockinfo.m_ipv4info.dip = read_at<uint32_t>(addr.m_bytes, 13);
			fdinfo->m_sockinfo.m_ipv4info.dport = port;
		}
		else
		{
			fdinfo->m_type = MORV_FD_IPV6;
			memcpy(fdinfo->m_sockinfo.m_ipv6info.dip, addr.m_bytes + 1, 16);
			fdinfo->m_sockinfo.m_ipv6info.dport = port;
		}
	}
	else
	{
		// For other families the text of the parameter is the name. IP records get theirs at the
		// exit, once both ends are known.
		fdinfo->add_filename(param_text(evt, 1));
	}
	// The listener hears of the attempt here when tracking is on, and of the outcome from
	// parse_connect_exit, so with tracking it can be called twice for one connect.
	if(m_track_connection_status && m_fd_listener != nullptr)
	{
		m_fd_listener->on_connect(evt, const_cast<uint8_t *>(addr.m_bytes));
	}
}

void trovi_parser::parse_connect_exit(trovi_evt *evt)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	if(fdinfo == nullptr)
	{
		return;
	}
	const int64_t res = result(evt);
	// Without tracking a failed connect leaves the record untouched, and one in progress counts as
	// connected. With tracking the outcome goes into the state, and even a failed connect goes on
	// to names, role and callbacks.
	if(!m_track_connection_status)
	{
		if(res < 0 && res != EINPROGRESS_RESULT)
		{
			return;
		}
		mark_connected(fdinfo);
	}
	else if(res == EINPROGRESS_RESULT)
	{
		mark_pending(fdinfo);
	}
	else if(res < 0)
	{
		mark_failed(fdinfo);
	}
	else
	{
		mark_connected(fdinfo);
	}

	// With no usable tuple the state set above stands, but the record gets no role and neither
	// decoders nor listener are told.
	const packed_address addr = packed_param(evt, 1, true);
	if(addr.empty())
	{
		return;
	}
	if(addr.family() == FAMILY_INET || addr.family() == FAMILY_INET6)
	{
		bool changed = false;
		const bool source_mapped = addr.family() == FAMILY_INET6 &&
		                           trovi_utils::is_ipv4_mapped_ipv6(addr.m_bytes + 1);
		const bool both_mapped =
		    source_mapped && trovi_utils::is_ipv4_mapped_ipv6(addr.m_bytes + 19);
		if(addr.family() == FAMILY_INET)
		{
			fdinfo->m_type = MORV_FD_IPV4;
			// With overwrite off a nonzero destination from the enter stays; the tuple supplies
			// the source and whatever is still zero.
			changed = set_ipv4_addresses_and_ports(fdinfo, addr.m_bytes, false);
		}
		else if(both_mapped)
		{
			fdinfo->m_type = MORV_FD_IPV4;
			changed =
			    set_ipv4_mapped_ipv6_addresses_and_ports(fdinfo, addr.m_bytes, false);
		}
		else
		{
			fdinfo->m_type = MORV_FD_IPV6;
			changed = set_ipv6_addresses_and_ports(fdinfo, addr.m_bytes, false);
		}
		// A UDP socket that was bound first has the server role, yet the tuple lists it as the
		// source. Swapping puts the client first. This is done just after a change: an unchanged
		// record may already be turned, and a second swap would undo it.
		if(changed && fdinfo->is_role_server() && fdinfo->m_type == MORV_FD_IPV4 &&
		   fdinfo->m_sockinfo.m_ipv4info.l4proto == MORV_L4_UDP)
		{
			swap_addresses(fdinfo);
		}
		// Comes after the swap, so that the name shows the final direction.
		rename_from_tuple(fdinfo);
	}
	else
	{
		fdinfo->add_filename(param_text(evt, 1));
	}
	// A socket that already has a role, such as server from bind, keeps it when it connects.
	if(fdinfo->is_role_none())
	{
		fdinfo->m_flags |= trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
	}
	tell_connect_decoders(evt, CT_CONNECT);
	if(m_fd_listener != nullptr)
	{
		m_fd_listener->on_connect(evt, const_cast<uint8_t *>(addr.m_bytes));
	}
}

void trovi_parser::parse_accept_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr)
	{
		return;
	}
	const int64_t fd = result(evt);
	if(fd < 0)
	{
		return;
	}
	// Set before the address is looked at, so the thread's last descriptor is right even when the
	// accept yields no record.
	tinfo->m_lastevent_fd = fd;
	const packed_address addr = packed_param(evt, 1, true);
	if(addr.empty())
	{
		return;
	}
	const uint8_t family = addr.family();
	// Checked before add_fd, so that a family without a layout here leaves nothing in the table.
	if(family != FAMILY_INET && family != FAMILY_INET6 && family != FAMILY_UNIX)
	{
		return;
	}
	// Built where it is stored, so that neither the name nor what the
	// listener attaches is copied; a local record, made only then, stands in
	// when the table is full.
	trovi_fdinfo_t *stored = tinfo->add_fd(fd);
	std::optional<trovi_fdinfo_t> local;
	trovi_fdinfo_t &fdinfo = stored != nullptr ? *stored : local.emplace();
	// The mark of a number that overtook a pending close is the table's.
	const uint32_t table_flags = fdinfo.m_flags;
	switch(family)
	{
	case FAMILY_INET:
		fdinfo.m_type = MORV_FD_IPV4;
		set_ipv4_addresses_and_ports(&fdinfo, addr.m_bytes, true);
		// An accepted IP connection is taken as TCP; the accept event's tuple has no field for the
		// protocol.
		fdinfo.m_sockinfo.m_ipv4info.l4proto = MORV_L4_TCP;
		break;
	case FAMILY_INET6:
		if(trovi_utils::is_ipv4_mapped_ipv6(addr.m_bytes + 1) &&
		   trovi_utils::is_ipv4_mapped_ipv6(addr.m_bytes + 19))
		{
			fdinfo.m_type = MORV_FD_IPV4;
			set_ipv4_mapped_ipv6_addresses_and_ports(&fdinfo, addr.m_bytes, true);
			fdinfo.m_sockinfo.m_ipv4info.l4proto = MORV_L4_TCP;
		}
		else
		{
			fdinfo.m_type = MORV_FD_IPV6;
			set_ipv6_addresses_and_ports(&fdinfo, addr.m_bytes, true);
			fdinfo.m_sockinfo.m_ipv6info.l4proto = MORV_L4_TCP;
		}
		break;
	default:
		fdinfo.m_type = MORV_FD_UNIX;
		set_unix_info(&fdinfo, addr.m_bytes);
		break;
	}
	if(m_inspector->m_hostname_and_port_resolution_mode)
	{
		fdinfo.add_filename(param_text(evt, 1));
	}
	else
	{
		// Named when read: most accepted connections never are.
		fdinfo.add_filename_from_socktuple(reinterpret_cast<const char *>(addr.m_bytes),
		                                   addr.m_len);
	}
	// The listener gets the record with no flags. The state and role are added after the call,
	// while other flags that the listener sets on it are kept.
	fdinfo.m_flags = 0;
	if(m_fd_listener != nullptr)
	{
		m_fd_listener->on_accept(evt, fd, const_cast<uint8_t *>(addr.m_bytes), &fdinfo);
	}
	mark_connected(&fdinfo);
	fdinfo.m_flags |= trovi_fdinfo_t::FLAGS_ROLE_SERVER;
	// The flags were zeroed above, so the mark is put back from the copy taken at the start.
	// Without it the close still pending for the old use of this number could not be told from one
	// of the new connection.
	if((table_flags & trovi_fdinfo_t::FLAGS_CLOSE_CANCELED) != 0)
	{
		fdinfo.m_flags = (fdinfo.m_flags & ~trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS) |
		                 trovi_fdinfo_t::FLAGS_CLOSE_CANCELED;
	}
	// Null when the table was full: the local record ends with this function and must not be
	// reached through the event.
	evt->m_fdinfo = stored;
}

void trovi_parser::parse_shutdown_exit(trovi_evt *evt)
{
	if(result(evt) >= 0 && evt->m_fdinfo != nullptr && m_fd_listener != nullptr)
	{
		m_fd_listener->on_socket_shutdown(evt);
	}
}

// A non-blocking connect leaves the socket pending, and programs learn the outcome by asking for
// SO_ERROR. A successful query of that option therefore settles the connection state.
void trovi_parser::parse_getsockopt_exit(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(tinfo == nullptr)
	{
		return;
	}
	const int64_t fd = value<int64_t>(evt, 1);
	tinfo->m_lastevent_fd = fd;
	// get_fd goes through the main thread's table; without it there is none.
	evt->m_fdinfo = tinfo->get_fd(fd);
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	if(!m_track_connection_status || fdinfo == nullptr || result(evt) < 0 ||
	   value<uint8_t>(evt, 2) != LEVEL_SOL_SOCKET || value<uint8_t>(evt, 3) != OPTION_SO_ERROR)
	{
		return;
	}
	const trovi_evt_param *val = param(evt, 4);
	if(val->m_len < SO_ERROR_VALUE_LEN)
	{
		return;
	}
	// Errors are negative here, as in results: -111, connection refused on Linux, marks the
	// connection failed, and 0 marks it connected.
	const int64_t err = read_at<int64_t>(reinterpret_cast<const uint8_t *>(val->m_val), 1);
	evt->m_errorcode = static_cast<int32_t>(err);
	if(err < 0)
	{
		mark_failed(fdinfo);
	}
	else
	{
		mark_connected(fdinfo);
	}
	if(m_fd_listener != nullptr)
	{
		m_fd_listener->on_socket_status_changed(evt);
	}
}

void trovi_parser::parse_rw_exit(trovi_evt *evt)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	const int64_t res = result(evt);
	// Most reads and writes: a record that is no tracer's, no address in the
	// record to take and no one to hand the data to; the connection state is
	// all there is to set. Apart from the rest, so that this path saves no
	// registers.
	if(fdinfo != nullptr && evt->m_tinfo != nullptr && res >= 0 &&
	   ((fdinfo->m_flags & trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD) != 0 ||
	    (fdinfo->m_flags & TRACER_FLAGS) == 0) &&
	   m_fd_listener == nullptr && fdinfo->m_callbacks == nullptr &&
	   !carries_address(evt->get_type()))
	{
		// Data moved, or a clean end was reported, so an IP socket must have been connected,
		// whatever state it had before.
		if(is_ip_socket(fdinfo))
		{
			mark_connected(fdinfo);
		}
		return;
	}
	parse_rw_exit_fully(evt, res);
}

[[gnu::noinline]] void trovi_parser::parse_rw_exit_fully(trovi_evt *evt, int64_t res)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	trovi_threadinfo *tinfo = evt->m_tinfo;
	const uint16_t etype = evt->get_type();
	// An event without a record can still hold a tracer when a capture is replayed: the dump flag
	// marks it, so the missing descriptor does not matter. A live event gets no such treatment.
	if(fdinfo == nullptr || tinfo == nullptr)
	{
		if(fdinfo == nullptr && !m_inspector->is_live() &&
		   (evt->get_dump_flags() & trovi_evt::DF_TRACER) != 0)
		{
			parse_tracer(evt, res);
		}
		return;
	}
	const bool read = is_read_exit(etype);
	// This mark is final here: once it is set, the descriptor's data is not tried as a tracer
	// again and goes on as an ordinary transfer.
	if((fdinfo->m_flags & trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD) == 0)
	{
		// A known tracer descriptor is handed to the tracer parser alone; neither the listener nor
		// the decoders see its transfers.
		if((fdinfo->m_flags & trovi_fdinfo_t::FLAGS_IS_TRACER_FD) != 0)
		{
			parse_tracer(evt, res);
			return;
		}
		// A candidate is settled by what is written to it. RES_OK makes it a tracer, RES_FAILED
		// rules it out, and any other result leaves both marks unset so that the next write is
		// tried too.
		if(!read && (fdinfo->m_flags & trovi_fdinfo_t::FLAGS_IS_TRACER_FILE) != 0)
		{
			const uint32_t tracer = parse_tracer(evt, res);
			if(tracer == trovi_tracerparser::RES_OK)
			{
				fdinfo->m_flags |= trovi_fdinfo_t::FLAGS_IS_TRACER_FD;
				m_inspector->enable_tracers_capture();
				return;
			}
			if(tracer == trovi_tracerparser::RES_FAILED)
			{
				fdinfo->m_flags |= trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD;
			}
		}
	}
	if(res < 0)
	{
		if(m_track_connection_status && is_ip_socket(fdinfo))
		{
			mark_failed(fdinfo);
			if(m_fd_listener != nullptr)
			{
				m_fd_listener->on_socket_status_changed(evt);
			}
		}
		return;
	}
	if(is_ip_socket(fdinfo))
	{
		mark_connected(fdinfo);
	}

	uint32_t data_index = 1;
	if(read)
	{
		// The position of the tuple in the exit depends on the event, and 0 stands for none; index
		// 0 cannot be a tuple, as it holds the result.
		const uint32_t tuple_index = etype == 35 ? 2 : etype == 53 ? 3 : 0;
		if(tuple_index != 0 && !is_named_ipv4_tcp(fdinfo) &&
		   update_fd(evt, param(evt, tuple_index)))
		{
			if(is_ip_socket(fdinfo))
			{
				if(fdinfo->is_role_none())
				{
					fdinfo->set_net_role_by_guessing(m_inspector, tinfo, fdinfo,
					                                 true);
				}
				if(fdinfo->is_role_client())
				{
					swap_addresses(fdinfo);
				}
				rename_from_tuple(fdinfo);
			}
			else
			{
				fdinfo->add_filename(param_text(evt, tuple_index));
			}
		}
		// These records have another parameter in front of the data, so the data is at 2 instead
		// of 1.
		if(etype == 53 || etype == 117 || etype == 121)
		{
			data_index = 2;
		}
	}
	else if((etype == 31 || etype == 49) && !is_named_ipv4_tcp(fdinfo))
	{
		// The destination travels with the enter; without it the record
		// would keep a tuple it does not have.
		trovi_evt *enter = enter_event_of(evt);
		if(enter == nullptr)
		{
			return;
		}
		if(update_fd(evt, param(enter, 2)))
		{
			if(is_ip_socket(fdinfo))
			{
				if(fdinfo->is_role_none())
				{
					fdinfo->set_net_role_by_guessing(m_inspector, tinfo, fdinfo,
					                                 false);
				}
				// The mirror of the read case: on a write the tuple starts at this socket, so it
				// is the server's tuple that has to be turned to keep the client first.
				if(fdinfo->is_role_server())
				{
					swap_addresses(fdinfo);
				}
				rename_from_tuple(fdinfo);
			}
			else
			{
				// The text must come from the enter as well, since that is the event holding the
				// tuple.
				fdinfo->add_filename(param_text(enter, 2));
			}
		}
	}

	// The data is decoded only for a listener or a decoder to read it.
	if(m_fd_listener == nullptr && fdinfo->m_callbacks == nullptr)
	{
		return;
	}
	// The data is read in place; a listener or decoder that wants the other
	// parameters decodes them itself.
	const trovi_evt_param data_param = param_in_place(evt, data_index);
	const trovi_evt_param *data = &data_param;
	char *bytes = const_cast<char *>(data->m_val);
	if(m_fd_listener != nullptr)
	{
		const int64_t tid = static_cast<int64_t>(evt->get_tid());
		// The number of bytes the call moved. The record may hold fewer of them, so the length of
		// the captured bytes is passed separately and is the bound for reading them.
		const uint32_t len = static_cast<uint32_t>(res);
		if(read)
		{
			m_fd_listener->on_read(evt, tid, tinfo->m_lastevent_fd, fdinfo, bytes, len,
			                       data->m_len);
		}
		else
		{
			m_fd_listener->on_write(evt, tid, tinfo->m_lastevent_fd, fdinfo, bytes, len,
			                        data->m_len);
		}
	}
	// Tested again because the check above also passes with a listener alone, and the vectors
	// below are reached through this pointer.
	if(fdinfo->m_callbacks == nullptr)
	{
		return;
	}
	// A decoder may unregister itself while it is called.
	const std::vector<trovi_protodecoder *> decoders =
	    read ? fdinfo->m_callbacks->m_read_callbacks : fdinfo->m_callbacks->m_write_callbacks;
	for(trovi_protodecoder *decoder : decoders)
	{
		if(read)
		{
			// Decoders get just the captured length, not the number of bytes the call moved.
			decoder->on_read(evt, bytes, data->m_len);
		}
		else
		{
			decoder->on_write(evt, bytes, data->m_len);
		}
	}
}

// The event's own record is one end of the copy; the other descriptor is parameter 1 of the enter,
// so without the enter nothing is reported.
void trovi_parser::parse_sendfile_exit(trovi_evt *evt)
{
	if(evt->m_fdinfo == nullptr || result(evt) < 0)
	{
		return;
	}
	trovi_evt *enter = enter_event_of(evt);
	if(enter != nullptr && m_fd_listener != nullptr)
	{
		m_fd_listener->on_sendfile(evt, value<int64_t>(enter, 1),
		                           static_cast<uint32_t>(result(evt)));
	}
}

// Returns the one decoder of that name, made on the first request and shared afterwards. The
// parser owns it and callers get a plain pointer, which stays valid as m_decoders grows because
// the vector holds pointers to the decoders.
trovi_protodecoder *trovi_parser::add_protodecoder(const std::string &name)
{
	for(const std::unique_ptr<trovi_protodecoder> &decoder : m_decoders)
	{
		if(decoder->m_name == name)
		{
			return decoder.get();
		}
	}
	std::unique_ptr<trovi_protodecoder> decoder(
	    g_decoderlist.new_protodecoder_from_name(name, m_inspector));
	// Run once per decoder, as a repeated request returns from the loop above.
	decoder->init();
	m_decoders.push_back(std::move(decoder));
	return m_decoders.back().get();
}
