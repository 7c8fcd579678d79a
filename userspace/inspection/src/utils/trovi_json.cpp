/*
 * Reads text members from jsoncpp values and writes values as compact JSON. append_compact_json
 * recurses through arrays and objects, appending to the caller's string without clearing it, and
 * append_quoted writes both texts and member names. Most of the work is plain copying; only texts
 * that need escapes go through jsoncpp's own writer.
 */
#include "utils/trovi_json.h"

#include <json/json.h>

#include <array>

std::string get_json_string(const Json::Value &object, const std::string &key)
{
	// The type is tested first because isMember may only be asked of an object or null.
	if(!object.isObject() || !object.isMember(key))
	{
		return "";
	}
	const Json::Value &member = object[key];
	// Arrays and objects are refused here, as asString would throw on them. Numbers and booleans
	// are converted: 5 gives "5".
	if(member.isNull() || !member.isConvertibleTo(Json::stringValue))
	{
		return "";
	}
	return member.asString();
}

namespace
{
// The bytes the writer copies between its quotes as they are: printable ASCII
// but the quote and the backslash.
constexpr std::array<bool, 256> c_plain = []
{
	// Built at compile time and indexed by byte value; bytes from 0x7f up stay false and so take
	// the slower path.
	std::array<bool, 256> plain{};
	for(unsigned byte = 0x20; byte <= 0x7e; byte++)
	{
		plain[byte] = byte != '"' && byte != '\\';
	}
	return plain;
}();

void append_quoted(const char *begin, const char *end, std::string &text)
{
	const char *c = begin;
	// Without the cast, a byte from 0x80 up could become a negative index where char is signed.
	while(c != end && c_plain[static_cast<unsigned char>(*c)])
	{
		c++;
	}
	if(c == end)
	{
		text += '"';
		text.append(begin, end);
		text += '"';
		return;
	}
	// Escapes are the writer's own.
	std::string quoted = Json::FastWriter().write(Json::Value(begin, end));
	// Drops the newline that FastWriter puts after the closing quote.
	quoted.pop_back();
	text += quoted;
}
} // namespace

void append_compact_json(const Json::Value &value, std::string &text)
{
	switch(value.type())
	{
	case Json::nullValue:
		text += "null";
		return;
	case Json::intValue:
		text += Json::valueToString(value.asLargestInt());
		return;
	case Json::uintValue:
		text += Json::valueToString(value.asLargestUInt());
		return;
	case Json::realValue:
		text += Json::valueToString(value.asDouble());
		return;
	case Json::booleanValue:
		text += value.asBool() ? "true" : "false";
		return;
	case Json::stringValue:
	{
		const char *begin = nullptr;
		const char *end = nullptr;
		// The pointer pair carries the length, so a NUL inside the text does not end it.
		if(value.getString(&begin, &end))
		{
			append_quoted(begin, end, text);
		}
		return;
	}
	case Json::arrayValue:
	{
		text += '[';
		const Json::ArrayIndex size = value.size();
		for(Json::ArrayIndex i = 0; i < size; ++i)
		{
			if(i > 0)
			{
				text += ',';
			}
			// Recursion goes as deep as the document is nested.
			append_compact_json(value[i], text);
		}
		text += ']';
		return;
	}
	case Json::objectValue:
	{
		text += '{';
		bool first = true;
		for(auto it = value.begin(); it != value.end(); ++it)
		{
			if(!first)
			{
				text += ',';
			}
			first = false;
			const char *end = nullptr;
			// Taken with its end, so that a member name holding a NUL is written in full.
			const char *name = it.memberName(&end);
			append_quoted(name, end, text);
			text += ':';
			append_compact_json(*it, text);
		}
		text += '}';
		return;
	}
	}
}
