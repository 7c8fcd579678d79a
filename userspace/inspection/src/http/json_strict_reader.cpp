#include "http/json_strict_reader.h"

#include "http/json_query.h"
#include "utils/trovi_strings.h"

#include <json/value.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace
{
// Integers of at most this many digits are exact in a double and below the
// magnitude that json_query builds from the text it prints.
constexpr size_t s_plain_digits = 15;
constexpr uint64_t s_max_int = 2147483647;

class reader
{
public:
	reader(const char *at, const char *end) : m_at(at), m_end(end) {}

	bool document(Json::Value &value, const json_wanted *wanted)
	{
		skip_space();
		if(!read_value(&value, wanted, 1))
		{
			return false;
		}
		skip_space();
		return m_at == m_end;
	}

private:
	void skip_space()
	{
		while(m_at != m_end &&
		      (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
		{
			++m_at;
		}
	}

	bool literal(const char *word, size_t length)
	{
		if(static_cast<size_t>(m_end - m_at) < length ||
		   std::memcmp(m_at, word, length) != 0)
		{
			return false;
		}
		m_at += length;
		return true;
	}

	// Reads a value into value, building what wanted asks for (all of it when
	// wanted is null); with a null value, checks it without building it.
	bool read_value(Json::Value *value, const json_wanted *wanted, int depth)
	{
		if(m_at == m_end || depth > json_strict_reader::c_max_depth)
		{
			return false;
		}
		if(wanted != nullptr && wanted->whole)
		{
			wanted = nullptr;
		}
		switch(*m_at)
		{
		case '{':
			return read_object(value, wanted, depth);
		case '[':
			return read_array(value, wanted, depth);
		case '"':
		{
			const char *begin = nullptr;
			const char *end = nullptr;
			if(!read_string(begin, end))
			{
				return false;
			}
			if(value != nullptr)
			{
				*value = Json::Value(begin, end);
			}
			return true;
		}
		case 't':
			return literal("true", 4) && assign(value, Json::Value(true));
		case 'f':
			return literal("false", 5) && assign(value, Json::Value(false));
		case 'n':
			return literal("null", 4) && assign(value, Json::Value());
		default:
			return read_number(value);
		}
	}

	static bool assign(Json::Value *value, Json::Value &&read)
	{
		if(value != nullptr)
		{
			*value = std::move(read);
		}
		return true;
	}

	// An object's members that wanted names (all when it is null); the
	// others are checked only.
	bool read_object(Json::Value *value, const json_wanted *wanted, int depth)
	{
		if(value != nullptr)
		{
			*value = Json::Value(Json::objectValue);
		}
		++m_at;
		skip_space();
		if(m_at != m_end && *m_at == '}')
		{
			++m_at;
			return true;
		}
		while(true)
		{
			const char *begin = nullptr;
			const char *end = nullptr;
			if(m_at == m_end || *m_at != '"' || !read_string(begin, end))
			{
				return false;
			}
			Json::Value *member = nullptr;
			const json_wanted *member_wanted = nullptr;
			if(value != nullptr)
			{
				if(wanted == nullptr)
				{
					member = value->demand(begin, end);
				}
				else
				{
					auto found = wanted->members.find(std::string_view(
					    begin, static_cast<size_t>(end - begin)));
					if(found != wanted->members.end())
					{
						member = value->demand(begin, end);
						member_wanted = &found->second;
					}
				}
			}
			skip_space();
			if(m_at == m_end || *m_at != ':')
			{
				return false;
			}
			++m_at;
			skip_space();
			// A repeated name keeps its last value, as libjq does.
			if(!read_value(member, member_wanted, depth + 1))
			{
				return false;
			}
			const step next = after_item('}');
			if(next != step::more)
			{
				return next == step::closed;
			}
		}
	}

	// An array's elements when wanted takes them (all when it is null); else
	// an empty array in its place, the elements checked only.
	bool read_array(Json::Value *value, const json_wanted *wanted, int depth)
	{
		if(value != nullptr)
		{
			*value = Json::Value(Json::arrayValue);
		}
		const json_wanted *element_wanted =
		    wanted != nullptr ? wanted->elements.get() : nullptr;
		const bool build =
		    value != nullptr && (wanted == nullptr || element_wanted != nullptr);
		++m_at;
		skip_space();
		if(m_at != m_end && *m_at == ']')
		{
			++m_at;
			return true;
		}
		while(true)
		{
			if(!read_value(build ? &(*value)[value->size()] : nullptr, element_wanted,
			               depth + 1))
			{
				return false;
			}
			const step next = after_item(']');
			if(next != step::more)
			{
				return next == step::closed;
			}
		}
	}

	enum class step
	{
		more,
		closed,
		fault
	};

	// After an object's member or an array's element: a comma, or the close.
	step after_item(char close)
	{
		skip_space();
		if(m_at == m_end)
		{
			return step::fault;
		}
		if(*m_at == close)
		{
			++m_at;
			return step::closed;
		}
		if(*m_at != ',')
		{
			return step::fault;
		}
		++m_at;
		skip_space();
		return step::more;
	}

	bool read_hex4(uint32_t &unit)
	{
		if(m_end - m_at < 4)
		{
			return false;
		}
		unit = 0;
		for(int i = 0; i < 4; ++i)
		{
			const int digit = trovi_utils::hex_digit_value(*m_at++);
			if(digit < 0)
			{
				return false;
			}
			unit = unit << 4 | static_cast<uint32_t>(digit);
		}
		return true;
	}

	// A \u escape, m_at past the "\u"; a lone surrogate is refused (libjq refuses it too).
	bool read_escaped_code_point()
	{
		uint32_t unit = 0;
		if(!read_hex4(unit) || (unit >= 0xDC00 && unit <= 0xDFFF))
		{
			return false;
		}
		if(unit >= 0xD800 && unit <= 0xDBFF)
		{
			uint32_t low = 0;
			if(m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
			{
				return false;
			}
			m_at += 2;
			if(!read_hex4(low) || low < 0xDC00 || low > 0xDFFF)
			{
				return false;
			}
			unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
		}
		append_utf8(unit);
		return true;
	}

	void append_utf8(uint32_t code_point)
	{
		if(code_point < 0x80)
		{
			m_text += static_cast<char>(code_point);
		}
		else if(code_point < 0x800)
		{
			m_text += static_cast<char>(0xC0 | code_point >> 6);
			m_text += static_cast<char>(0x80 | (code_point & 0x3F));
		}
		else if(code_point < 0x10000)
		{
			m_text += static_cast<char>(0xE0 | code_point >> 12);
			m_text += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
			m_text += static_cast<char>(0x80 | (code_point & 0x3F));
		}
		else
		{
			m_text += static_cast<char>(0xF0 | code_point >> 18);
			m_text += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
			m_text += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
			m_text += static_cast<char>(0x80 | (code_point & 0x3F));
		}
	}

	// A string's decoded bytes in [begin, end): in the text itself when it has
	// no escape, else in m_text.
	bool read_string(const char *&begin, const char *&end)
	{
		++m_at;
		const char *start = m_at;
		bool escaped = false;
		m_text.clear();
		while(true)
		{
			if(m_at == m_end)
			{
				return false;
			}
			const auto c = static_cast<unsigned char>(*m_at);
			if(c == '"')
			{
				break;
			}
			if(c < 0x20)
			{
				return false;
			}
			if(c >= 0x80)
			{
				const auto left = static_cast<size_t>(m_end - m_at);
				const size_t length =
				    trovi_utils::utf8_sequence_length({m_at, left}, 0, left);
				if(length == 0)
				{
					return false;
				}
				if(escaped)
				{
					m_text.append(m_at, length);
				}
				m_at += length;
				continue;
			}
			if(c != '\\')
			{
				if(escaped)
				{
					m_text += static_cast<char>(c);
				}
				++m_at;
				continue;
			}
			if(!escaped)
			{
				m_text.assign(start, m_at);
				escaped = true;
			}
			if(++m_at == m_end)
			{
				return false;
			}
			const char e = *m_at++;
			switch(e)
			{
			case '"':
			case '\\':
			case '/':
				m_text += e;
				break;
			case 'b':
				m_text += '\b';
				break;
			case 'f':
				m_text += '\f';
				break;
			case 'n':
				m_text += '\n';
				break;
			case 'r':
				m_text += '\r';
				break;
			case 't':
				m_text += '\t';
				break;
			case 'u':
				if(!read_escaped_code_point())
				{
					return false;
				}
				break;
			default:
				return false;
			}
		}
		if(escaped)
		{
			begin = m_text.data();
			end = m_text.data() + m_text.size();
		}
		else
		{
			begin = start;
			end = m_at;
		}
		++m_at;
		return true;
	}

	static bool is_digit(char c) { return c >= '0' && c <= '9'; }

	bool read_number(Json::Value *value)
	{
		const char *start = m_at;
		const bool negative = *m_at == '-';
		if(negative)
		{
			++m_at;
		}
		if(m_at == m_end || !is_digit(*m_at))
		{
			return false;
		}
		uint64_t magnitude = 0;
		if(*m_at == '0')
		{
			++m_at;
		}
		else
		{
			while(m_at != m_end && is_digit(*m_at))
			{
				// Used only for a plain integer, whose digits cannot overflow it.
				magnitude = magnitude * 10 + static_cast<uint64_t>(*m_at - '0');
				++m_at;
			}
		}
		const auto digits = static_cast<size_t>(m_at - start) - (negative ? 1 : 0);
		bool plain = digits <= s_plain_digits;
		if(m_at != m_end && *m_at == '.')
		{
			plain = false;
			++m_at;
			if(m_at == m_end || !is_digit(*m_at))
			{
				return false;
			}
			while(m_at != m_end && is_digit(*m_at))
			{
				++m_at;
			}
		}
		if(m_at != m_end && (*m_at == 'e' || *m_at == 'E'))
		{
			plain = false;
			++m_at;
			if(m_at != m_end && (*m_at == '+' || *m_at == '-'))
			{
				++m_at;
			}
			if(m_at == m_end || !is_digit(*m_at))
			{
				return false;
			}
			while(m_at != m_end && is_digit(*m_at))
			{
				++m_at;
			}
		}
		if(value == nullptr)
		{
			return true;
		}
		if(!plain)
		{
			// Fractions, exponents and long integers: libjq's own reading.
			*value = json_query::number_value(start, static_cast<size_t>(m_at - start));
			return !value->isNull();
		}
		if(negative)
		{
			*value = Json::Value(-static_cast<Json::Value::LargestInt>(magnitude));
		}
		else if(magnitude > s_max_int)
		{
			*value = Json::Value(static_cast<Json::Value::LargestUInt>(magnitude));
		}
		else
		{
			*value = Json::Value(static_cast<Json::Value::LargestInt>(magnitude));
		}
		return true;
	}

	const char *m_at;
	const char *m_end;
	// The decoded bytes of the last string that had escapes.
	std::string m_text;
};
} // namespace

bool json_strict_reader::read(const std::string &text, Json::Value &value,
                              const json_wanted *wanted)
{
	reader in(text.data(), text.data() + text.size());
	if(in.document(value, wanted))
	{
		return true;
	}
	value = Json::Value();
	return false;
}

json_wanted &json_wanted::at(const std::vector<std::string> &names)
{
	json_wanted *node = this;
	for(const std::string &name : names)
	{
		node = &node->members[name];
	}
	return *node;
}

json_wanted &json_wanted::each()
{
	if(!elements)
	{
		elements = std::make_shared<json_wanted>();
	}
	return *elements;
}

void json_wanted::merge(const json_wanted &other)
{
	whole = whole || other.whole;
	for(const auto &member : other.members)
	{
		members[member.first].merge(member.second);
	}
	if(other.elements)
	{
		each().merge(*other.elements);
	}
}

bool json_wanted::covers(const json_wanted &other) const
{
	if(whole)
	{
		return true;
	}
	if(other.whole)
	{
		return false;
	}
	for(const auto &member : other.members)
	{
		auto found = members.find(member.first);
		if(found == members.end() || !found->second.covers(member.second))
		{
			return false;
		}
	}
	return !other.elements || (elements && elements->covers(*other.elements));
}
