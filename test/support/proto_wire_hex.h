// Hex text <-> bytes for golden protobuf encodings in tests: "08 01 12" style,
// upper case, one space between bytes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tvx_test
{

inline std::string to_hex(const std::string &bytes)
{
	std::string out;
	char buf[4];
	for(unsigned char c : bytes)
	{
		std::snprintf(buf, sizeof(buf), "%02X", c);
		if(!out.empty())
		{
			out += ' ';
		}
		out += buf;
	}
	return out;
}

// Spaces are optional; any other non-hex character ends the input.
inline std::string from_hex(const std::string &hex)
{
	std::string out;
	std::string digits;
	for(char c : hex)
	{
		if(c == ' ')
		{
			continue;
		}
		digits += c;
		if(digits.size() == 2)
		{
			out += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
			digits.clear();
		}
	}
	return out;
}

// Hex form of a message's encoding, required fields or not.
template <typename message_t> std::string hex_of(const message_t &msg)
{
	return to_hex(msg.SerializePartialAsString());
}

} // namespace tvx_test
