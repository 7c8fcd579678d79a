// Comparison of one extracted field value with one filter value, by
// parameter type and operator. The extracted value always comes first. An
// operator a type does not support throws trovi_exception, which surfaces at
// the first event that yields a value.
#pragma once

#include "events/zek_event_info.h"
#include "filter/gen_event_filter_check.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

class ipv6addr;
class ipv6net;
struct ipv4net;

// The operator's text as a filter writes it ("=" for equality); "none" for
// CO_NONE and "unknown" for a value outside the enumeration.
const char *cmpop_to_str(cmpop op);

bool flt_compare(cmpop op, zek_param_type type, const void *operand1, const void *operand2,
                 uint32_t op1_len = 0, uint32_t op2_len = 0);
// Compares operand1 / cnt1 with operand2 / cnt2 (a count of 0 counts as 1)
// for the signed, unsigned and floating-point types; false for the others.
bool flt_compare_avg(cmpop op, zek_param_type type, const void *operand1, const void *operand2,
                     uint32_t op1_len, uint32_t op2_len, uint32_t cnt1, uint32_t cnt2);

// An integer value of type read from its raw bytes, by the type's width.
int64_t flt_read_signed(zek_param_type type, const void *p);
uint64_t flt_read_unsigned(zek_param_type type, const void *p);
// The bytes flt_read_signed and flt_read_unsigned read for type (1, 2, 4 or
// 8), and the reads themselves by that width, sign- or zero-extended.
uint32_t flt_signed_width(zek_param_type type);
uint32_t flt_unsigned_width(zek_param_type type);
template <typename wide_t> wide_t flt_read_width(uint32_t width, const void *p)
{
	constexpr bool c_signed = std::is_signed<wide_t>::value;
	const auto read = [p](auto v) -> wide_t
	{
		memcpy(&v, p, sizeof(v));
		return v;
	};
	// 64-bit fields (ids, times, counts) first, for one test: the narrower
	// ones pay one test more.
	if(width == sizeof(wide_t))
	{
		return read(wide_t{});
	}
	switch(width)
	{
	case 1:
		return read(std::conditional_t<c_signed, int8_t, uint8_t>{});
	case 2:
		return read(std::conditional_t<c_signed, int16_t, uint16_t>{});
	case 4:
		return read(std::conditional_t<c_signed, int32_t, uint32_t>{});
	default:
		return read(wide_t{});
	}
}
inline int64_t flt_read_signed_width(uint32_t width, const void *p)
{
	return flt_read_width<int64_t>(width, p);
}
inline uint64_t flt_read_unsigned_width(uint32_t width, const void *p)
{
	return flt_read_width<uint64_t>(width, p);
}
// Whether flt_compare treats type as a signed or an unsigned integer.
bool flt_is_signed_type(zek_param_type type);
bool flt_is_unsigned_type(zek_param_type type);

// Throws the error of an operator that numbers do not support.
[[noreturn]] void flt_throw_numeric_operator(cmpop op);
// "=" to ">=" between two numbers; any other operator throws.
template <typename T> bool flt_compare_ordered(cmpop op, T a, T b)
{
	// The common "=" without the operators' jump table.
	if(op == CO_EQ)
	{
		return a == b;
	}
	switch(op)
	{
	case CO_NE:
		return a != b;
	case CO_LT:
		return a < b;
	case CO_LE:
		return a <= b;
	case CO_GT:
		return a > b;
	case CO_GE:
		return a >= b;
	default:
		flt_throw_numeric_operator(op);
	}
}

bool flt_compare_uint64(cmpop op, uint64_t operand1, uint64_t operand2);
bool flt_compare_int64(cmpop op, int64_t operand1, int64_t operand2);
bool flt_compare_double(cmpop op, double operand1, double operand2);
bool flt_compare_string(cmpop op, const char *operand1, const char *operand2);
bool flt_compare_buffer(cmpop op, const char *operand1, const char *operand2, uint32_t op1_len,
                        uint32_t op2_len);
bool flt_compare_ipv4net(cmpop op, uint64_t operand1, const ipv4net *operand2);
bool flt_compare_ipv6addr(cmpop op, const ipv6addr *operand1, const ipv6addr *operand2);
bool flt_compare_ipv6net(cmpop op, const ipv6addr *operand1, const ipv6net *operand2);
