/*
 * Compares two raw field values under a filter operator. flt_compare sorts the type into signed,
 * unsigned, floating or other, reads numbers at their width and hands the rest to the string,
 * buffer, address and network functions, which throw trovi_exception for operators they can't
 * answer. The width and kind queries also serve compiled_operand, so both paths read a number the
 * same way. Nothing here keeps state between calls.
 */
#include "filter/flt_compare.h"

#include "filter/trovi_filter_check_types.h"
#include "net/ipv6addr.h"
#include "net/ipv6net.h"
#include "trovi_exception.h"
#include "utils/trovi_strings.h"

#include <cstring>
#include <string>

namespace
{
// Indexed by the numeric value of cmpop, so the names must stay in the enum's order.
constexpr const char *s_cmpop_names[] = {
    "none", "=",        "!=",       "<",          "<=",        ">",
    ">=",   "contains", "in",       "exists",     "icontains", "startswith",
    "glob", "pmatch",   "endswith", "intersects", "bcontains", "bstartswith",
};

std::string quoted(cmpop op)
{
	return std::string("'") + cmpop_to_str(op) + "'";
}

[[noreturn]] void invalid_operator(cmpop op)
{
	throw trovi_exception("invalid filter operator " +
	                      std::to_string(static_cast<int32_t>(op)));
}

// The IPv4 or IPv6 type of an address or network by its size in bytes.
zek_param_type sized_ip_type(zek_param_type v4, zek_param_type v6, uint32_t len, const char *what)
{
	// The length alone decides the family; a size other than 4 or 16 throws, so the operand isn't
	// read as the wrong type.
	if(len == 4)
	{
		return v4;
	}
	if(len == 16)
	{
		return v6;
	}
	throw trovi_exception(std::string("rawval_to_string called with IP ") + what +
	                      " of incorrect size " + std::to_string(len));
}

template <typename T> T read_as(const void *p)
{
	// Copying the bytes works for a raw value at any alignment, where dereferencing a cast pointer
	// might not.
	T v;
	memcpy(&v, p, sizeof(T));
	return v;
}

enum class value_kind
{
	signed_int,
	unsigned_int,
	floating,
	other,
};

// Decides how flt_compare reads a value. Ports, booleans and IPv4 addresses count as unsigned
// numbers and take the numeric comparison. A type listed here must also get its right width from
// flt_signed_width or flt_unsigned_width.
value_kind kind_of(zek_param_type type)
{
	switch(type)
	{
	case ZEK_PT_INT8:
	case ZEK_PT_INT16:
	case ZEK_PT_INT32:
	case ZEK_PT_INT64:
	case ZEK_PT_ERRNO:
	case ZEK_PT_FD:
	case ZEK_PT_PID:
		return value_kind::signed_int;
	case ZEK_PT_UINT8:
	case ZEK_PT_SIGTYPE:
	case ZEK_PT_FLAGS8:
	case ZEK_PT_ENUMFLAGS8:
	case ZEK_PT_UINT16:
	case ZEK_PT_SYSCALLID:
	case ZEK_PT_PORT:
	case ZEK_PT_FLAGS16:
	case ZEK_PT_ENUMFLAGS16:
	case ZEK_PT_UINT32:
	case ZEK_PT_BOOL:
	case ZEK_PT_IPV4ADDR:
	case ZEK_PT_FLAGS32:
	case ZEK_PT_MODE:
	case ZEK_PT_ENUMFLAGS32:
	case ZEK_PT_UINT64:
	case ZEK_PT_RELTIME:
	case ZEK_PT_ABSTIME:
		return value_kind::unsigned_int;
	case ZEK_PT_DOUBLE:
		return value_kind::floating;
	default:
		return value_kind::other;
	}
}

// The operators of text that a number refuses by name.
bool is_text_operator(cmpop op)
{
	switch(op)
	{
	case CO_CONTAINS:
	case CO_ICONTAINS:
	case CO_STARTSWITH:
	case CO_GLOB:
	case CO_ENDSWITH:
	case CO_BCONTAINS:
	case CO_BSTARTSWITH:
		return true;
	default:
		return false;
	}
}
} // namespace

// Errno, fd and pid values fall to the default together with int64 and are read as 8 bytes. A new
// narrower type needs its own case, or bytes past the value would be read.
uint32_t flt_signed_width(zek_param_type type)
{
	switch(type)
	{
	case ZEK_PT_INT8:
		return 1;
	case ZEK_PT_INT16:
		return 2;
	case ZEK_PT_INT32:
		return 4;
	default:
		return 8;
	}
}

int64_t flt_read_signed(zek_param_type type, const void *p)
{
	return flt_read_signed_width(flt_signed_width(type), p);
}

// Among the unsigned types, the default covers the 64-bit integer and both time types. The result
// has no meaning for a type that isn't unsigned, so ask flt_is_unsigned_type first.
uint32_t flt_unsigned_width(zek_param_type type)
{
	switch(type)
	{
	case ZEK_PT_UINT8:
	case ZEK_PT_SIGTYPE:
	case ZEK_PT_FLAGS8:
	case ZEK_PT_ENUMFLAGS8:
		return 1;
	case ZEK_PT_UINT16:
	case ZEK_PT_SYSCALLID:
	case ZEK_PT_PORT:
	case ZEK_PT_FLAGS16:
	case ZEK_PT_ENUMFLAGS16:
		return 2;
	case ZEK_PT_UINT32:
	case ZEK_PT_BOOL:
	case ZEK_PT_IPV4ADDR:
	case ZEK_PT_FLAGS32:
	case ZEK_PT_MODE:
	case ZEK_PT_ENUMFLAGS32:
		return 4;
	default:
		return 8;
	}
}

uint64_t flt_read_unsigned(zek_param_type type, const void *p)
{
	return flt_read_unsigned_width(flt_unsigned_width(type), p);
}

bool flt_is_unsigned_type(zek_param_type type)
{
	return kind_of(type) == value_kind::unsigned_int;
}

bool flt_is_signed_type(zek_param_type type)
{
	return kind_of(type) == value_kind::signed_int;
}

void flt_throw_numeric_operator(cmpop op)
{
	// Text operators are named in the message, for example 'glob'; others, such as "in", are
	// reported as 'unknown'. Both paths throw, so control doesn't come back to the caller.
	if(is_text_operator(op))
	{
		throw trovi_exception(quoted(op) + " not supported for numeric filters");
	}
	throw trovi_exception("'unknown' not supported for numeric filters");
}

const char *cmpop_to_str(cmpop op)
{
	// The cast turns a negative value into a large index, which the bound then rejects.
	const auto index = static_cast<uint32_t>(op);
	if(index < sizeof(s_cmpop_names) / sizeof(s_cmpop_names[0]))
	{
		return s_cmpop_names[index];
	}
	return "unknown";
}

bool flt_compare_uint64(cmpop op, uint64_t operand1, uint64_t operand2)
{
	return flt_compare_ordered(op, operand1, operand2);
}

bool flt_compare_int64(cmpop op, int64_t operand1, int64_t operand2)
{
	return flt_compare_ordered(op, operand1, operand2);
}

bool flt_compare_double(cmpop op, double operand1, double operand2)
{
	// The built-in comparisons already give false with NaN, true for "!=".
	return flt_compare_ordered(op, operand1, operand2);
}

bool flt_compare_string(cmpop op, const char *operand1, const char *operand2)
{
	// Both operands must be null-terminated. Ordering follows strcmp, byte by byte, so "10" sorts
	// before "9".
	switch(op)
	{
	case CO_EQ:
		return strcmp(operand1, operand2) == 0;
	case CO_NE:
		return strcmp(operand1, operand2) != 0;
	case CO_LT:
		return strcmp(operand1, operand2) < 0;
	case CO_LE:
		return strcmp(operand1, operand2) <= 0;
	case CO_GT:
		return strcmp(operand1, operand2) > 0;
	case CO_GE:
		return strcmp(operand1, operand2) >= 0;
	case CO_CONTAINS:
		return strstr(operand1, operand2) != nullptr;
	case CO_ICONTAINS:
		return strcasestr(operand1, operand2) != nullptr;
	case CO_STARTSWITH:
		return strncmp(operand1, operand2, strlen(operand2)) == 0;
	case CO_GLOB:
		// glob_match takes the pattern first, so the operands are swapped here.
		return trovi_utils::glob_match(operand2, operand1);
	case CO_ENDSWITH:
		return trovi_utils::endswith(operand1, operand2,
		                             static_cast<uint32_t>(strlen(operand1)),
		                             static_cast<uint32_t>(strlen(operand2)));
	case CO_BCONTAINS:
	case CO_BSTARTSWITH:
		throw trovi_exception(quoted(op) + " not supported for string filters");
	default:
		// "in", "exists", "pmatch" and "intersects" end here too, as this function compares just
		// one pair of texts.
		invalid_operator(op);
	}
}

bool flt_compare_buffer(cmpop op, const char *operand1, const char *operand2, uint32_t op1_len,
                        uint32_t op2_len)
{
	switch(op)
	{
	case CO_EQ:
		// Equal lengths are tested first, which keeps memcmp inside both buffers.
		return op1_len == op2_len && memcmp(operand1, operand2, op1_len) == 0;
	case CO_NE:
		return op1_len != op2_len || memcmp(operand1, operand2, op1_len) != 0;
	case CO_CONTAINS:
	case CO_BCONTAINS:
		// memmem works on lengths, so zero bytes inside a buffer are ordinary data.
		return memmem(operand1, op1_len, operand2, op2_len) != nullptr;
	case CO_STARTSWITH:
	case CO_BSTARTSWITH:
		// A prefix longer than the data fails before memcmp: with lengths 3 and 5 nothing is read.
		return op1_len >= op2_len && memcmp(operand1, operand2, op2_len) == 0;
	case CO_ENDSWITH:
		return trovi_utils::endswith(operand1, operand2, op1_len, op2_len);
	case CO_LT:
	case CO_LE:
	case CO_GT:
	case CO_GE:
	case CO_ICONTAINS:
	case CO_GLOB:
		throw trovi_exception(quoted(op) + " not supported for buffer filters");
	default:
		invalid_operator(op);
	}
}

bool flt_compare_ipv4net(cmpop op, uint64_t operand1, const ipv4net *operand2)
{
	// Against a network, "=" and "in" both mean membership. The address arrives in 64 bits, but
	// only the low 32 are used. This runs before the operator is checked, so operand2 must be
	// valid even when the operator then throws.
	const bool inside = operand2->holds(static_cast<uint32_t>(operand1));
	switch(op)
	{
	case CO_EQ:
	case CO_IN:
		return inside;
	case CO_NE:
		return !inside;
	default:
		if(is_text_operator(op))
		{
			flt_throw_numeric_operator(op);
		}
		throw trovi_exception("comparison operator not supported for ipv4 networks");
	}
}

bool flt_compare_ipv6addr(cmpop op, const ipv6addr *operand1, const ipv6addr *operand2)
{
	// Unlike IPv4 addresses, which compare as numbers, these know equality only; ordering
	// operators throw.
	switch(op)
	{
	case CO_EQ:
	case CO_IN:
		return *operand1 == *operand2;
	case CO_NE:
		return *operand1 != *operand2;
	case CO_CONTAINS:
	case CO_ICONTAINS:
	case CO_STARTSWITH:
	case CO_GLOB:
	case CO_BCONTAINS:
	case CO_BSTARTSWITH:
		throw trovi_exception(quoted(op) + " not supported for ipv6 addresses");
	default:
		throw trovi_exception("comparison operator not supported for ipv6 addresses");
	}
}

bool flt_compare_ipv6net(cmpop op, const ipv6addr *operand1, const ipv6net *operand2)
{
	// operand1 is one address and operand2 a network, so "=" is a membership test and "!=" its
	// negation.
	switch(op)
	{
	case CO_EQ:
	case CO_IN:
		return operand2->in_cidr(*operand1);
	case CO_NE:
		return !operand2->in_cidr(*operand1);
	case CO_CONTAINS:
	case CO_ICONTAINS:
	case CO_STARTSWITH:
	case CO_GLOB:
	case CO_BCONTAINS:
	case CO_BSTARTSWITH:
		throw trovi_exception(quoted(op) + " not supported for ipv6 networks");
	default:
		throw trovi_exception("comparison operator not supported for ipv6 networks");
	}
}

bool flt_compare(cmpop op, zek_param_type type, const void *operand1, const void *operand2,
                 uint32_t op1_len, uint32_t op2_len)
{
	// Answered before the operands are touched, so they may be null for this operator.
	if(op == CO_EXISTS)
	{
		return true;
	}
	switch(kind_of(type))
	{
	case value_kind::signed_int:
		return flt_compare_int64(op, flt_read_signed(type, operand1),
		                         flt_read_signed(type, operand2));
	case value_kind::unsigned_int:
		return flt_compare_uint64(op, flt_read_unsigned(type, operand1),
		                          flt_read_unsigned(type, operand2));
	case value_kind::floating:
		return flt_compare_double(op, read_as<double>(operand1), read_as<double>(operand2));
	default:
		break;
	}
	// Only a cast: the pointer is used just in the IPv6 cases, whatever the type is.
	const auto *ipv6_1 = static_cast<const ipv6addr *>(operand1);
	switch(type)
	{
	case ZEK_PT_CHARBUF:
	case ZEK_PT_FSPATH:
	case ZEK_PT_FSRELPATH:
		return flt_compare_string(op, static_cast<const char *>(operand1),
		                          static_cast<const char *>(operand2));
	case ZEK_PT_BYTEBUF:
		return flt_compare_buffer(op, static_cast<const char *>(operand1),
		                          static_cast<const char *>(operand2), op1_len, op2_len);
	case ZEK_PT_IPV4NET:
		return flt_compare_ipv4net(op, read_as<uint32_t>(operand1),
		                           static_cast<const ipv4net *>(operand2));
	case ZEK_PT_IPV6ADDR:
		return flt_compare_ipv6addr(op, ipv6_1, static_cast<const ipv6addr *>(operand2));
	case ZEK_PT_IPV6NET:
		return flt_compare_ipv6net(op, ipv6_1, static_cast<const ipv6net *>(operand2));
	case ZEK_PT_IPADDR:
		// Resolves the type by op1_len and recurses once, as neither result is ZEK_PT_IPADDR
		// again. operand2 must be of the same family, because it is read as such.
		return flt_compare(
		    op, sized_ip_type(ZEK_PT_IPV4ADDR, ZEK_PT_IPV6ADDR, op1_len, "address"),
		    operand1, operand2, op1_len, op2_len);
	case ZEK_PT_IPNET:
		// operand1 is still a single address here, so 4 bytes select ZEK_PT_IPV4NET and operand2
		// is read as an ipv4net.
		return flt_compare(
		    op, sized_ip_type(ZEK_PT_IPV4NET, ZEK_PT_IPV6NET, op1_len, "network"), operand1,
		    operand2, op1_len, op2_len);
	default:
		// Types without a comparison match nothing instead of throwing.
		return false;
	}
}

bool flt_compare_avg(cmpop op, zek_param_type type, const void *operand1, const void *operand2,
                     uint32_t op1_len, uint32_t op2_len, uint32_t cnt1, uint32_t cnt2)
{
	// A count of 0 becomes a divisor of 1, which avoids a division by zero and leaves the value as
	// it is.
	const uint32_t div1 = cnt1 == 0 ? 1 : cnt1;
	const uint32_t div2 = cnt2 == 0 ? 1 : cnt2;
	switch(kind_of(type))
	{
	case value_kind::signed_int:
		// Integer averages are truncated before they are compared: 7 over 2 gives 3, which equals
		// 3 over 1.
		return flt_compare_int64(
		    op, flt_read_signed(type, operand1) / static_cast<int64_t>(div1),
		    flt_read_signed(type, operand2) / static_cast<int64_t>(div2));
	case value_kind::unsigned_int:
		return flt_compare_uint64(op, flt_read_unsigned(type, operand1) / div1,
		                          flt_read_unsigned(type, operand2) / div2);
	case value_kind::floating:
		return flt_compare_double(op, read_as<double>(operand1) / div1,
		                          read_as<double>(operand2) / div2);
	default:
		// Types that aren't numbers have no average here and don't match under any operator.
		return false;
	}
}
