#include "filter/trovi_filter_value_parser.h"

#include "filter/trovi_filter_check_types.h"
#include "net/ipv6addr.h"
#include "net/ipv6net.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"
#include "utils/trovi_numparser.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <string>

namespace
{
template <typename T> uint32_t put(uint8_t *dst, uint64_t dst_size, T value)
{
	// Callers hand in buffers far larger than any raw value; a smaller one
	// must not be overrun.
	if(dst_size < sizeof(T))
	{
		throw trovi_exception("filter value buffer too small for its type");
	}
	memcpy(dst, &value, sizeof(T));
	return sizeof(T);
}

uint32_t parse_text(const char *text, uint8_t *dst, uint64_t dst_size)
{
	const size_t len = strlen(text);
	if(len >= dst_size)
	{
		throw trovi_exception(std::string("filter parameter too long:") + text);
	}
	memcpy(dst, text, len + 1);
	return static_cast<uint32_t>(len);
}

uint32_t parse_port(const char *text, uint8_t *dst, uint64_t dst_size)
{
	const std::string str(text);
	if(str.empty())
	{
		return put<uint16_t>(dst, dst_size, 0);
	}
	if(str.find_first_not_of("0123456789") == std::string::npos)
	{
		// Range-checked: a number past 65,535 is no port and must not wrap
		// into another one.
		return put<uint16_t>(dst, dst_size, trovi_numparser::parseu16(str));
	}
	const servent *entry = libtrovi::get_platform()->getservbyname(text, nullptr);
	if(entry == nullptr)
	{
		throw trovi_exception("unrecognized protocol " + str);
	}
	return put<uint16_t>(dst, dst_size, ntohs(static_cast<uint16_t>(entry->s_port)));
}

uint32_t parse_bool(const char *text, uint8_t *dst, uint64_t dst_size)
{
	if(strcmp(text, "true") == 0)
	{
		return put<uint32_t>(dst, dst_size, 1);
	}
	if(strcmp(text, "false") == 0)
	{
		return put<uint32_t>(dst, dst_size, 0);
	}
	throw trovi_exception(std::string("filter error: unrecognized boolean value ") + text);
}

uint32_t parse_ipv4addr(const char *text, uint8_t *dst, uint64_t dst_size)
{
	uint32_t addr;
	if(inet_pton(AF_INET, text, &addr) != 1)
	{
		throw trovi_exception(std::string("unrecognized IPv4 address ") + text);
	}
	return put<uint32_t>(dst, dst_size, addr);
}

uint32_t parse_ipv4net(const char *text, uint8_t *dst, uint64_t dst_size)
{
	const std::string str(text);
	const size_t slash = str.find('/');
	if(slash == std::string::npos)
	{
		throw trovi_exception("unrecognized IP network " + str);
	}
	const std::string address = str.substr(0, slash);
	std::string prefix = str.substr(slash + 1);
	const size_t eol = prefix.find('\n');
	if(eol != std::string::npos)
	{
		prefix.resize(eol);
	}
	ipv4net net;
	if(inet_pton(AF_INET, address.c_str(), &net.m_ip) != 1)
	{
		throw trovi_exception("unrecognized IP address " + str);
	}
	// parseu8 refuses a prefix past 255 instead of cutting it to 8 bits.
	const uint32_t bits = trovi_numparser::parseu8(prefix);
	if(bits >= 33)
	{
		throw trovi_exception("invalid netmask " + prefix);
	}
	const uint32_t mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
	net.m_netmask = htonl(mask);
	return put<ipv4net>(dst, dst_size, net);
}

bool has_dot(const char *text, uint32_t len)
{
	return memchr(text, '.', strnlen(text, len)) != nullptr;
}
} // namespace

uint32_t trovi_filter_value_parser::string_to_rawval(const char *text, uint32_t len, uint8_t *dst,
                                                     uint64_t dst_size, zek_param_type type)
{
	switch(type)
	{
	case ZEK_PT_INT8:
		return put<int8_t>(dst, dst_size, trovi_numparser::parsed8(text));
	case ZEK_PT_INT16:
		return put<int16_t>(dst, dst_size, trovi_numparser::parsed16(text));
	case ZEK_PT_INT32:
		return put<int32_t>(dst, dst_size, trovi_numparser::parsed32(text));
	case ZEK_PT_INT64:
	case ZEK_PT_ERRNO:
	case ZEK_PT_FD:
		return put<int64_t>(dst, dst_size, trovi_numparser::parsed64(text));
	case ZEK_PT_UINT8:
	case ZEK_PT_L4PROTO:
	case ZEK_PT_FLAGS8:
	case ZEK_PT_ENUMFLAGS8:
		return put<uint8_t>(dst, dst_size, trovi_numparser::parseu8(text));
	case ZEK_PT_UINT16:
	case ZEK_PT_FLAGS16:
	case ZEK_PT_ENUMFLAGS16:
		return put<uint16_t>(dst, dst_size, trovi_numparser::parseu16(text));
	case ZEK_PT_UINT32:
	case ZEK_PT_FLAGS32:
	case ZEK_PT_MODE:
	case ZEK_PT_ENUMFLAGS32:
		return put<uint32_t>(dst, dst_size, trovi_numparser::parseu32(text));
	case ZEK_PT_UINT64:
	case ZEK_PT_RELTIME:
	case ZEK_PT_ABSTIME:
		return put<uint64_t>(dst, dst_size, trovi_numparser::parseu64(text));
	case ZEK_PT_CHARBUF:
	case ZEK_PT_SOCKADDR:
	case ZEK_PT_FSPATH:
	case ZEK_PT_SOCKFAMILY:
	case ZEK_PT_FSRELPATH:
		return parse_text(text, dst, dst_size);
	case ZEK_PT_PORT:
		return parse_port(text, dst, dst_size);
	case ZEK_PT_BOOL:
		return parse_bool(text, dst, dst_size);
	case ZEK_PT_IPV4ADDR:
		return parse_ipv4addr(text, dst, dst_size);
	case ZEK_PT_IPV4NET:
		return parse_ipv4net(text, dst, dst_size);
	case ZEK_PT_IPV6ADDR:
		return put<ipv6addr>(dst, dst_size, ipv6addr(text));
	case ZEK_PT_IPV6NET:
		return put<ipv6net>(dst, dst_size, ipv6net(text));
	case ZEK_PT_IPADDR:
		return has_dot(text, len) ? parse_ipv4addr(text, dst, dst_size)
		                          : put<ipv6addr>(dst, dst_size, ipv6addr(text));
	case ZEK_PT_IPNET:
		return has_dot(text, len) ? parse_ipv4net(text, dst, dst_size)
		                          : put<ipv6net>(dst, dst_size, ipv6net(text));
	default:
		throw trovi_exception("wrong parameter type " + std::to_string(type));
	}
}
