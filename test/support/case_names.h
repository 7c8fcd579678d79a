// Names and printouts for the cases of parameterised suites: a case is named
// after what it is about, not after its place in the table, so a name stays
// the same from build to build and a filter keeps meaning one case; and a case
// is printed field by field instead of as a byte dump that reads like an
// address.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tvx_test
{

/**
 * Makes text a valid case name: each run of characters other than letters,
 * digits and underscores becomes one underscore, and empty text is "empty".
 */
inline std::string case_identifier(const std::string &text)
{
	std::string name;
	bool in_run = false;
	for(const char c : text)
	{
		const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
		                  (c >= '0' && c <= '9') || c == '_';
		if(kept)
		{
			name += c;
		}
		else if(!in_run)
		{
			name += '_';
		}
		in_run = !kept;
	}
	return name.empty() ? "empty" : name;
}

template <typename Case, typename = void> struct has_name_field : std::false_type
{
};

template <typename Case>
struct has_name_field<Case, std::void_t<decltype(std::declval<const Case &>().name)>>
    : std::true_type
{
};

/** Name generator for a case struct that says what it is about in `name` or `what`. */
struct case_name
{
	template <typename Case>
	std::string operator()(const ::testing::TestParamInfo<Case> &info) const
	{
		if constexpr(has_name_field<Case>::value)
		{
			return case_identifier(info.param.name);
		}
		else
		{
			return case_identifier(info.param.what);
		}
	}
};

/**
 * Name generator for plain values, after an optional noun: "cpu_300",
 * "cpu_minus_1", or the text made an identifier.
 */
struct value_name
{
	std::string m_noun;

	template <typename Value>
	std::string operator()(const ::testing::TestParamInfo<Value> &info) const
	{
		std::string name;
		if constexpr(std::is_integral_v<Value>)
		{
			const auto v = static_cast<long long>(info.param);
			name = v < 0 ? "minus_" + std::to_string(-v) : std::to_string(v);
		}
		else
		{
			name = case_identifier(info.param);
		}
		return m_noun.empty() ? name : m_noun + "_" + name;
	}
};

template <typename Value> void print_value(std::ostream *os, const Value &value)
{
	if constexpr(std::is_convertible_v<const Value &, const char *>)
	{
		// A pointer would print with its address.
		const char *text = value;
		*os << (text == nullptr ? std::string("null")
		                        : ::testing::PrintToString(std::string(text)));
	}
	else if constexpr(std::is_enum_v<Value>)
	{
		*os << static_cast<long long>(value);
	}
	else if constexpr(std::is_same_v<Value, std::vector<uint8_t>>)
	{
		// Hex, and only the start of a long file.
		static const char digits[] = "0123456789abcdef";
		const size_t shown = value.size() < 64 ? value.size() : 64;
		*os << value.size() << " bytes <";
		for(size_t i = 0; i < shown; ++i)
		{
			*os << (i == 0 ? "" : " ") << digits[value[i] >> 4]
			    << digits[value[i] & 15];
		}
		*os << (shown < value.size() ? " ...>" : ">");
	}
	else
	{
		*os << ::testing::PrintToString(value);
	}
}

inline void print_next_fields(std::ostream *) {}

template <typename Value, typename... Rest>
void print_next_fields(std::ostream *os, const char *label, const Value &value, const Rest &...rest)
{
	*os << ", " << label << ": ";
	print_value(os, value);
	print_next_fields(os, rest...);
}

/**
 * Prints a case as "{ label: value, ... }" from alternating labels and
 * values; texts are quoted and escaped, a null text is "null".
 */
template <typename Value, typename... Rest>
void print_fields(std::ostream *os, const char *label, const Value &value, const Rest &...rest)
{
	*os << "{ " << label << ": ";
	print_value(os, value);
	print_next_fields(os, rest...);
	*os << " }";
}

} // namespace tvx_test
