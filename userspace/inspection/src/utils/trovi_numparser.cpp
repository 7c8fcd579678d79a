/*
 * Parses decimal text in two stages: whole_number checks the form and collects sign and magnitude
 * in 64 bits, then parse_signed or parse_unsigned fits them to the result type. The parse
 * functions reach these through parse_or_throw, which turns a failure into an exception, and the
 * tryparse functions return the failure as false. The two fast variants take a separate path,
 * parse_digits, which works on a counted buffer and accepts digits alone.
 */
#include "utils/trovi_numparser.h"

#include "trovi_exception.h"

#include <cctype>
#include <limits>

namespace
{
// Digits of the whole text as the C conversion reads them: white space, a
// sign, at least one digit, and nothing after.
bool whole_number(const std::string &text, bool &negative, uint64_t &magnitude)
{
	size_t i = 0;
	while(i < text.size() && isspace(static_cast<unsigned char>(text[i])))
	{
		++i;
	}
	negative = false;
	if(i < text.size() && (text[i] == '+' || text[i] == '-'))
	{
		negative = text[i] == '-';
		++i;
	}
	// Nothing is left after the blanks and sign, so empty text, blanks alone and a lone "-" all
	// fail here.
	if(i == text.size())
	{
		return false;
	}
	magnitude = 0;
	for(; i < text.size(); ++i)
	{
		const char c = text[i];
		if(c < '0' || c > '9')
		{
			return false;
		}
		const uint64_t digit = static_cast<uint64_t>(c - '0');
		// Tests before multiplying, as the product could wrap unnoticed. At 1844674407370955161 a
		// next digit of 5 still fits, giving 2^64 - 1, while a 6 fails.
		if(magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
		{
			return false;
		}
		magnitude = magnitude * 10 + digit;
	}
	return true;
}

template <typename T> bool parse_signed(const std::string &text, T &res)
{
	bool negative;
	uint64_t magnitude;
	if(!whole_number(text, negative, magnitude))
	{
		return false;
	}
	const uint64_t max = static_cast<uint64_t>(std::numeric_limits<T>::max());
	if(negative)
	{
		// The negative side reaches one further than the positive: for int8_t "-128" passes and
		// "-129" fails.
		if(magnitude > max + 1)
		{
			return false;
		}
		// -(max + 1) is representable; negate in the unsigned domain.
		res = static_cast<T>(static_cast<int64_t>(0 - magnitude));
		return true;
	}
	if(magnitude > max)
	{
		return false;
	}
	res = static_cast<T>(magnitude);
	return true;
}

// The 8- and 16-bit kinds refuse negatives: the wrapped value never fits.
template <typename T> bool parse_unsigned(const std::string &text, T &res)
{
	bool negative;
	uint64_t magnitude;
	if(!whole_number(text, negative, magnitude))
	{
		return false;
	}
	const uint64_t max = std::numeric_limits<T>::max();
	if(magnitude > max)
	{
		return false;
	}
	if(negative)
	{
		// Only zero may carry a minus sign in the narrow kinds, so "-0" gives 0 and "-1" fails.
		if(sizeof(T) < sizeof(uint32_t) && magnitude != 0)
		{
			return false;
		}
		// The magnitude was checked against the maximum first, so for uint32_t "-4294967295" wraps
		// to 1 and "-4294967296" has already failed.
		res = static_cast<T>(0 - static_cast<T>(magnitude));
		return true;
	}
	res = static_cast<T>(magnitude);
	return true;
}

[[noreturn]] void not_a_number(const std::string &text)
{
	throw trovi_exception(text + " is not a valid number");
}

template <typename T> T parse_or_throw(const std::string &text)
{
	T res = 0;
	// Both branches are compiled for each T, so both templates must accept signed and unsigned
	// types; the constant condition picks the one that runs.
	const bool ok =
	    std::numeric_limits<T>::is_signed ? parse_signed(text, res) : parse_unsigned(text, res);
	if(!ok)
	{
		not_a_number(text);
	}
	return res;
}

template <typename T> bool parse_digits(const char *buf, uint32_t len, T &res)
{
	res = 0;
	for(uint32_t i = 0; i < len; ++i)
	{
		if(buf[i] < '0' || buf[i] > '9')
		{
			return false;
		}
		const T digit = static_cast<T>(buf[i] - '0');
		// The limit is that of T itself: for int32_t, 214748364 followed by 7 fits, but followed
		// by 8 it fails and res keeps 214748364.
		if(res > (std::numeric_limits<T>::max() - digit) / 10)
		{
			return false;
		}
		res = static_cast<T>(res * 10 + digit);
	}
	return true;
}
} // namespace

namespace trovi_numparser
{
uint8_t parseu8(const std::string &text)
{
	return parse_or_throw<uint8_t>(text);
}

int8_t parsed8(const std::string &text)
{
	return parse_or_throw<int8_t>(text);
}

uint16_t parseu16(const std::string &text)
{
	return parse_or_throw<uint16_t>(text);
}

int16_t parsed16(const std::string &text)
{
	return parse_or_throw<int16_t>(text);
}

uint32_t parseu32(const std::string &text)
{
	return parse_or_throw<uint32_t>(text);
}

int32_t parsed32(const std::string &text)
{
	return parse_or_throw<int32_t>(text);
}

uint64_t parseu64(const std::string &text)
{
	return parse_or_throw<uint64_t>(text);
}

int64_t parsed64(const std::string &text)
{
	return parse_or_throw<int64_t>(text);
}

bool tryparseu32(const std::string &text, uint32_t &res)
{
	return parse_unsigned(text, res);
}

bool tryparsed32(const std::string &text, int32_t &res)
{
	return parse_signed(text, res);
}

bool tryparseu64(const std::string &text, uint64_t &res)
{
	return parse_unsigned(text, res);
}

bool tryparsed64(const std::string &text, int64_t &res)
{
	return parse_signed(text, res);
}

bool tryparseu32_fast(const char *buf, uint32_t len, uint32_t &res)
{
	return parse_digits(buf, len, res);
}

bool tryparsed32_fast(const char *buf, uint32_t len, int32_t &res)
{
	// A signed result does not bring a signed syntax: a leading '-' fails as any other non-digit
	// does.
	return parse_digits(buf, len, res);
}
} // namespace trovi_numparser
