#include "fd/trovi_socket_text.h"

#include "event/trovi_buffer_text.h"
#include "fd/trovi_fdinfo.h"
#include "platform/trovi_platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
constexpr uint8_t L4_ICMP = 4;
constexpr uint8_t UNIX_FAMILY = 1;
constexpr uint8_t IPV4_FAMILY = 2;
constexpr uint8_t IPV6_FAMILY = 10;
constexpr uint32_t SOCKTUPLE_IPV4_LEN = 13;
constexpr uint32_t SOCKTUPLE_IPV6_LEN = 37;
constexpr uint32_t SOCKTUPLE_UNIX_MIN_LEN = 17;

template <typename T> T read_as(const char *p)
{
	T v;
	memcpy(&v, p, sizeof(v));
	return v;
}

const char *service_protocol(uint8_t l4proto)
{
	switch(l4proto)
	{
	case MORV_L4_TCP:
		return "tcp";
	case MORV_L4_UDP:
		return "udp";
	default:
		return nullptr;
	}
}

const uint8_t *bytes_of(const void *address)
{
	return static_cast<const uint8_t *>(address);
}

// The decimal digits of value at out; returns the end.
char *put_decimal(char *out, uint32_t value)
{
	char digits[10];
	size_t n = 0;
	do
	{
		digits[n++] = static_cast<char>('0' + value % 10);
		value /= 10;
	} while(value != 0);
	while(n != 0)
	{
		*out++ = digits[--n];
	}
	return out;
}

// The longest unresolved end, "255.255.255.255:65535".
constexpr size_t IPV4_END_MAX = 21;

// "a.b.c.d:port" at out, returning the end. Written digit by digit into a
// buffer: every imported, connected and accepted socket's name is made
// here, and snprintf or a string grown a character at a time cost several
// times as much.
char *put_ipv4_end(char *out, uint32_t address, uint16_t port)
{
	const uint8_t *b = bytes_of(&address);
	for(int i = 0; i < 4; ++i)
	{
		if(i != 0)
		{
			*out++ = '.';
		}
		out = put_decimal(out, b[i]);
	}
	*out++ = ':';
	return put_decimal(out, port);
}

// "a.b.c.d:port" appended to text.
void append_ipv4_end(std::string &text, uint32_t address, uint16_t port, uint8_t l4proto,
                     bool resolve)
{
	const uint8_t *b = bytes_of(&address);
	if(resolve)
	{
		// A service name is cut where this text always was.
		char buf[64];
		snprintf(buf, sizeof(buf), "%d.%d.%d.%d:%s", b[0], b[1], b[2], b[3],
		         port_to_string(port, l4proto, resolve).c_str());
		text += buf;
		return;
	}
	char buf[IPV4_END_MAX];
	text.append(buf, put_ipv4_end(buf, address, port));
}

bool ipv6_text(const uint32_t address[4], char (&buf)[INET6_ADDRSTRLEN])
{
	return inet_ntop(AF_INET6, address, buf, sizeof(buf)) != nullptr;
}

// The IPv4 address held in the last four bytes of a mapped IPv6 address.
uint32_t mapped_ipv4(const uint32_t address[4])
{
	return address[3];
}

void ipv4_addresses(uint32_t sip, uint32_t dip, char *buf, uint32_t buf_size)
{
	const uint8_t *s = bytes_of(&sip);
	const uint8_t *d = bytes_of(&dip);
	snprintf(buf, buf_size, "%u.%u.%u.%u->%u.%u.%u.%u", s[0], s[1], s[2], s[3], d[0], d[1],
	         d[2], d[3]);
}

// text into buf as snprintf's "%s" puts it: cut to buf_size - 1 bytes.
void copy_cut(const std::string &text, char *buf, uint32_t buf_size)
{
	if(buf_size == 0)
	{
		return;
	}
	const size_t n = std::min<size_t>(text.size(), buf_size - 1);
	memcpy(buf, text.data(), n);
	buf[n] = '\0';
}

void ipv4_socket(const morv_ipv4_tuple &tuple, char *buf, uint32_t buf_size, bool resolve)
{
	switch(tuple.l4proto)
	{
	case MORV_L4_TCP:
	case MORV_L4_UDP:
		copy_cut(ipv4tuple_to_string(&tuple, resolve), buf, buf_size);
		break;
	case L4_ICMP:
	case MORV_L4_RAW:
		ipv4_addresses(tuple.sip, tuple.dip, buf, buf_size);
		break;
	default:
		snprintf(buf, buf_size, "<unknown>");
	}
}

void ipv6_socket(const morv_ipv6_tuple &tuple, char *buf, uint32_t buf_size, bool resolve)
{
	const bool mapped = trovi_utils::is_ipv4_mapped_ipv6(bytes_of(tuple.sip)) &&
	                    trovi_utils::is_ipv4_mapped_ipv6(bytes_of(tuple.dip));
	char source[INET6_ADDRSTRLEN];
	char destination[INET6_ADDRSTRLEN];
	switch(tuple.l4proto)
	{
	case MORV_L4_TCP:
	case MORV_L4_UDP:
		if(mapped)
		{
			const morv_ipv4_tuple v4 = {mapped_ipv4(tuple.sip), mapped_ipv4(tuple.dip),
			                            tuple.sport, tuple.dport, tuple.l4proto};
			ipv4_socket(v4, buf, buf_size, resolve);
		}
		else if(ipv6_text(tuple.sip, source) && ipv6_text(tuple.dip, destination))
		{
			snprintf(buf, buf_size, "%s:%s->%s:%s", source,
			         port_to_string(tuple.sport, tuple.l4proto, resolve).c_str(),
			         destination,
			         port_to_string(tuple.dport, tuple.l4proto, resolve).c_str());
		}
		break;
	case L4_ICMP:
		if(mapped)
		{
			ipv4_addresses(mapped_ipv4(tuple.sip), mapped_ipv4(tuple.dip), buf,
			               buf_size);
		}
		else if(ipv6_text(tuple.sip, source) && ipv6_text(tuple.dip, destination))
		{
			snprintf(buf, buf_size, "%s->%s", source, destination);
		}
		break;
	default:
		snprintf(buf, buf_size, "<unknown>");
	}
}
} // namespace

std::string port_to_string(uint16_t port, uint8_t l4proto, bool resolve)
{
	if(resolve)
	{
		const servent *entry =
		    libtrovi::get_platform()->getservbyport(htons(port), service_protocol(l4proto));
		if(entry != nullptr && entry->s_name != nullptr)
		{
			return entry->s_name;
		}
	}
	return std::to_string(port);
}

char *put_ipv4_tuple(char *out, const morv_ipv4_tuple *tuple)
{
	static_assert(IPV4_TUPLE_TEXT_MAX == 2 * IPV4_END_MAX + 2, "two ends and the arrow");
	out = put_ipv4_end(out, tuple->sip, tuple->sport);
	*out++ = '-';
	*out++ = '>';
	return put_ipv4_end(out, tuple->dip, tuple->dport);
}

std::string ipv4tuple_to_string(const morv_ipv4_tuple *tuple, bool resolve)
{
	if(!resolve)
	{
		char buf[IPV4_TUPLE_TEXT_MAX];
		return std::string(buf, put_ipv4_tuple(buf, tuple));
	}
	std::string text;
	append_ipv4_end(text, tuple->sip, tuple->sport, tuple->l4proto, resolve);
	text += "->";
	append_ipv4_end(text, tuple->dip, tuple->dport, tuple->l4proto, resolve);
	return text;
}

std::string ipv6tuple_to_string(const morv_ipv6_tuple *tuple, bool resolve)
{
	char source[INET6_ADDRSTRLEN];
	char destination[INET6_ADDRSTRLEN];
	if(!ipv6_text(tuple->sip, source) || !ipv6_text(tuple->dip, destination))
	{
		return "";
	}
	return std::string(source) + ":" + port_to_string(tuple->sport, tuple->l4proto, resolve) +
	       "->" + destination + ":" + port_to_string(tuple->dport, tuple->l4proto, resolve);
}

std::string ipv4serveraddr_to_string(const morv_ipv4_server *addr, bool resolve)
{
	std::string text;
	append_ipv4_end(text, addr->ip, addr->port, addr->l4proto, resolve);
	return text;
}

std::string ipv6serveraddr_to_string(const morv_ipv6_server *addr, bool resolve)
{
	char text[INET6_ADDRSTRLEN];
	if(!ipv6_text(addr->ip, text))
	{
		return "";
	}
	return std::string(text) + ":" + port_to_string(addr->port, addr->l4proto, resolve);
}

std::string socktuple_to_string(const char *tuple, uint32_t len, uint8_t l4proto, bool resolve)
{
	if(len == 0)
	{
		return "NULL";
	}
	const uint8_t family = static_cast<uint8_t>(tuple[0]);
	char text[64];
	if(family == IPV4_FAMILY)
	{
		if(len != SOCKTUPLE_IPV4_LEN)
		{
			return "INVALID IPv4";
		}
		const morv_ipv4_tuple t = {
		    read_as<uint32_t>(tuple + 1), read_as<uint32_t>(tuple + 7),
		    read_as<uint16_t>(tuple + 5), read_as<uint16_t>(tuple + 11), l4proto};
		return ipv4tuple_to_string(&t, resolve);
	}
	if(family == IPV6_FAMILY)
	{
		if(len != SOCKTUPLE_IPV6_LEN)
		{
			return "INVALID IPv6";
		}
		uint32_t sip[4];
		uint32_t dip[4];
		memcpy(sip, tuple + 1, sizeof(sip));
		memcpy(dip, tuple + 19, sizeof(dip));
		const uint16_t sport = read_as<uint16_t>(tuple + 17);
		const uint16_t dport = read_as<uint16_t>(tuple + 35);
		if(trovi_utils::is_ipv4_mapped_ipv6(bytes_of(sip)) &&
		   trovi_utils::is_ipv4_mapped_ipv6(bytes_of(dip)))
		{
			const morv_ipv4_tuple t = {mapped_ipv4(sip), mapped_ipv4(dip), sport, dport,
			                           l4proto};
			return ipv4tuple_to_string(&t, resolve);
		}
		char source[INET6_ADDRSTRLEN];
		char destination[INET6_ADDRSTRLEN];
		if(!ipv6_text(sip, source) || !ipv6_text(dip, destination))
		{
			return "INVALID IPv6";
		}
		return std::string(source) + ":" + port_to_string(sport, l4proto, resolve) + "->" +
		       destination + ":" + port_to_string(dport, l4proto, resolve);
	}
	if(family == UNIX_FAMILY && len >= SOCKTUPLE_UNIX_MIN_LEN)
	{
		snprintf(text, sizeof(text), "%lx->%lx ", read_as<uint64_t>(tuple + 1),
		         read_as<uint64_t>(tuple + 9));
		const char *path = tuple + SOCKTUPLE_UNIX_MIN_LEN;
		std::string clean(path, strnlen(path, len - SOCKTUPLE_UNIX_MIN_LEN));
		sanitize_string(clean);
		return text + clean;
	}
	snprintf(text, sizeof(text), "family %d", family);
	return text;
}

bool set_socket_blocking(int sock, bool blocking)
{
	int non_blocking = blocking ? 0 : 1;
	return libtrovi::get_platform()->ioctl(sock, FIONBIO, &non_blocking) != -1;
}

namespace trovi_utils
{
bool sockinfo_to_str(const trovi_sockinfo *info, morv_fd_type type, char *buf, uint32_t buf_size,
                     bool resolve)
{
	if(type == MORV_FD_IPV4)
	{
		ipv4_socket(info->m_ipv4info, buf, buf_size, resolve);
	}
	else if(type == MORV_FD_IPV6)
	{
		ipv6_socket(info->m_ipv6info, buf, buf_size, resolve);
	}
	return true;
}

bool is_ipv4_mapped_ipv6(const uint8_t *address16)
{
	static const uint8_t zero[16] = {};
	if(memcmp(address16, zero, sizeof(zero)) == 0)
	{
		return true;
	}
	return memcmp(address16, zero, 10) == 0 && address16[10] == 0xFF && address16[11] == 0xFF;
}
} // namespace trovi_utils
