// Rendering of extracted values as text and JSON.
#include "filter/trovi_filter_check.h"

#include "trovi_exception.h"

#include <arpa/inet.h>
#include <json/json.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
template <typename T> T read_as(const uint8_t *p)
{
	T v;
	memcpy(&v, p, sizeof(T));
	return v;
}

int64_t read_small_signed(zek_param_type type, const uint8_t *p)
{
	switch(type)
	{
	case ZEK_PT_INT8:
		return read_as<int8_t>(p);
	case ZEK_PT_INT16:
		return read_as<int16_t>(p);
	default:
		return read_as<int32_t>(p);
	}
}

uint64_t read_small_unsigned(zek_param_type type, const uint8_t *p)
{
	switch(type)
	{
	case ZEK_PT_UINT8:
	case ZEK_PT_L4PROTO:
		return read_as<uint8_t>(p);
	case ZEK_PT_UINT16:
	case ZEK_PT_PORT:
		return read_as<uint16_t>(p);
	default:
		return read_as<uint32_t>(p);
	}
}

bool is_dec(zek_print_format format)
{
	return format == ZEK_PF_DEC || format == ZEK_PF_ID;
}

bool is_hex_or_oct(zek_print_format format)
{
	return format == ZEK_PF_HEX || format == ZEK_PF_OCT;
}

template <typename T> void append_number(std::string &out, T value)
{
	char digits[24];
	const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
	out.append(digits, end.ptr);
}

[[noreturn]] void wrong_type(zek_param_type type)
{
	throw trovi_exception("wrong param type " + std::to_string(type));
}
} // namespace

const char *trovi_filter_check::rawval_to_string(const uint8_t *rawval, zek_param_type ptype,
                                                 zek_print_format print_format, uint32_t len)
{
	char *out = m_getpropertystr_storage;
	const size_t size = sizeof(m_getpropertystr_storage);
	switch(ptype)
	{
	case ZEK_PT_INT8:
	case ZEK_PT_INT16:
	case ZEK_PT_INT32:
	{
		const auto v = static_cast<int32_t>(read_small_signed(ptype, rawval));
		switch(print_format)
		{
		case ZEK_PF_OCT:
			snprintf(out, size, "%o", static_cast<uint32_t>(v));
			return out;
		case ZEK_PF_DEC:
		case ZEK_PF_ID:
			snprintf(out, size, "%d", v);
			return out;
		case ZEK_PF_HEX:
			snprintf(out, size, "%X", static_cast<uint32_t>(v));
			return out;
		default:
			return nullptr;
		}
	}
	case ZEK_PT_INT64:
	case ZEK_PT_ERRNO:
	case ZEK_PT_FD:
	case ZEK_PT_PID:
	{
		const auto v = read_as<int64_t>(rawval);
		switch(print_format)
		{
		case ZEK_PF_OCT:
			snprintf(out, size, "%" PRIo64, static_cast<uint64_t>(v));
			return out;
		case ZEK_PF_HEX:
			snprintf(out, size, "%" PRIX64, static_cast<uint64_t>(v));
			return out;
		case ZEK_PF_10_PADDED_DEC:
			snprintf(out, size, "%09" PRId64, v);
			return out;
		default:
			snprintf(out, size, "%" PRId64, v);
			return out;
		}
	}
	case ZEK_PT_UINT8:
	case ZEK_PT_L4PROTO:
	case ZEK_PT_UINT16:
	case ZEK_PT_PORT:
	case ZEK_PT_UINT32:
	{
		const auto v = static_cast<uint32_t>(read_small_unsigned(ptype, rawval));
		switch(print_format)
		{
		case ZEK_PF_OCT:
			snprintf(out, size, "%o", v);
			return out;
		case ZEK_PF_DEC:
		case ZEK_PF_ID:
		case ZEK_PF_HEX:
			// Decimal for HEX too, as field listings have always shown these.
			snprintf(out, size, "%u", v);
			return out;
		default:
			return nullptr;
		}
	}
	case ZEK_PT_UINT64:
	case ZEK_PT_RELTIME:
	case ZEK_PT_ABSTIME:
	{
		const auto v = read_as<uint64_t>(rawval);
		switch(print_format)
		{
		case ZEK_PF_OCT:
			snprintf(out, size, "%" PRIo64, v);
			return out;
		case ZEK_PF_DEC:
		case ZEK_PF_ID:
			snprintf(out, size, "%" PRIu64, v);
			return out;
		case ZEK_PF_HEX:
			snprintf(out, size, "%" PRIX64, v);
			return out;
		case ZEK_PF_10_PADDED_DEC:
			snprintf(out, size, "%09" PRIu64, v);
			return out;
		default:
			return nullptr;
		}
	}
	case ZEK_PT_CHARBUF:
	case ZEK_PT_FSPATH:
	case ZEK_PT_FSRELPATH:
		return reinterpret_cast<const char *>(rawval);
	case ZEK_PT_BYTEBUF:
		// Copied so that the text ends where the value does; the filter's
		// own value buffers are never written here.
		m_render_storage.assign(reinterpret_cast<const char *>(rawval),
		                        reinterpret_cast<const char *>(rawval) + len);
		m_render_storage.push_back('\0');
		return m_render_storage.data();
	case ZEK_PT_BOOL:
		return read_as<uint32_t>(rawval) != 0 ? "true" : "false";
	case ZEK_PT_IPV4ADDR:
		snprintf(out, size, "%u.%u.%u.%u", rawval[0], rawval[1], rawval[2], rawval[3]);
		return out;
	case ZEK_PT_DOUBLE:
		snprintf(out, size, "%.1lf", read_as<double>(rawval));
		return out;
	case ZEK_PT_IPV6ADDR:
		if(inet_ntop(AF_INET6, rawval, out, static_cast<socklen_t>(size)) == nullptr)
		{
			return "<NA>";
		}
		return out;
	case ZEK_PT_IPADDR:
		if(len == 4)
		{
			return rawval_to_string(rawval, ZEK_PT_IPV4ADDR, print_format, len);
		}
		if(len == 16)
		{
			return rawval_to_string(rawval, ZEK_PT_IPV6ADDR, print_format, len);
		}
		throw trovi_exception("rawval_to_string called with IP address of incorrect size " +
		                      std::to_string(len));
	case ZEK_PT_IPNET:
		return "<IPNET>";
	case ZEK_PT_SOCKADDR:
	case ZEK_PT_SOCKFAMILY:
		return nullptr;
	default:
		wrong_type(ptype);
	}
}

Json::Value trovi_filter_check::rawval_to_json(const uint8_t *rawval, zek_param_type ptype,
                                               zek_print_format print_format, uint32_t len)
{
	const auto as_text = [&]() -> Json::Value
	{
		const char *text = rawval_to_string(rawval, ptype, print_format, len);
		return text != nullptr ? Json::Value(text) : Json::Value(Json::nullValue);
	};
	switch(ptype)
	{
	case ZEK_PT_INT8:
	case ZEK_PT_INT16:
	case ZEK_PT_INT32:
		if(is_dec(print_format))
		{
			return Json::Value(
			    static_cast<Json::Int>(read_small_signed(ptype, rawval)));
		}
		return is_hex_or_oct(print_format) ? as_text() : Json::Value(Json::nullValue);
	case ZEK_PT_UINT8:
	case ZEK_PT_L4PROTO:
	case ZEK_PT_UINT16:
	case ZEK_PT_PORT:
		if(is_dec(print_format))
		{
			return Json::Value(
			    static_cast<Json::Int>(read_small_unsigned(ptype, rawval)));
		}
		return is_hex_or_oct(print_format) ? as_text() : Json::Value(Json::nullValue);
	case ZEK_PT_UINT32:
		if(is_dec(print_format))
		{
			return Json::Value(static_cast<Json::UInt>(read_as<uint32_t>(rawval)));
		}
		return is_hex_or_oct(print_format) ? as_text() : Json::Value(Json::nullValue);
	case ZEK_PT_INT64:
	case ZEK_PT_FD:
	case ZEK_PT_PID:
		if(is_dec(print_format))
		{
			return Json::Value(static_cast<Json::Int64>(read_as<int64_t>(rawval)));
		}
		return as_text();
	case ZEK_PT_ERRNO:
		// Error codes are plain signed numbers in JSON whatever their format.
		return Json::Value(static_cast<Json::Int64>(read_as<int64_t>(rawval)));
	case ZEK_PT_DOUBLE:
		return Json::Value(read_as<double>(rawval));
	case ZEK_PT_UINT64:
	case ZEK_PT_RELTIME:
	case ZEK_PT_ABSTIME:
		if(is_dec(print_format))
		{
			return Json::Value(static_cast<Json::UInt64>(read_as<uint64_t>(rawval)));
		}
		if(is_hex_or_oct(print_format) || print_format == ZEK_PF_10_PADDED_DEC)
		{
			return as_text();
		}
		return Json::nullValue;
	case ZEK_PT_CHARBUF:
	case ZEK_PT_BYTEBUF:
	case ZEK_PT_FSPATH:
	case ZEK_PT_FSRELPATH:
	case ZEK_PT_IPV4ADDR:
	case ZEK_PT_IPV6ADDR:
	case ZEK_PT_IPADDR:
	case ZEK_PT_IPNET:
		return as_text();
	case ZEK_PT_BOOL:
		return Json::Value(read_as<uint32_t>(rawval) != 0);
	case ZEK_PT_SOCKADDR:
	case ZEK_PT_SOCKFAMILY:
		return Json::nullValue;
	default:
		wrong_type(ptype);
	}
}

const char *trovi_filter_check::tostring(trovi_evt *evt)
{
	m_extracted_values.clear();
	if(!extract_cached(evt, m_extracted_values, true) || m_extracted_values.empty())
	{
		return nullptr;
	}
	const zek_param_type type = m_field != nullptr ? m_field->m_type : ZEK_PT_NONE;
	const zek_print_format format = m_field != nullptr ? m_field->m_print_format : ZEK_PF_NA;
	if(m_field == nullptr || (m_field->m_flags & EPF_IS_LIST) == 0)
	{
		return rawval_to_string(m_extracted_values[0].ptr, type, format,
		                        m_extracted_values[0].len);
	}
	std::string joined = "(";
	for(size_t j = 0; j < m_extracted_values.size(); ++j)
	{
		if(j != 0)
		{
			joined += ",";
		}
		// A value without text leaves its element empty.
		const char *text = rawval_to_string(m_extracted_values[j].ptr, type, format,
		                                    m_extracted_values[j].len);
		if(text != nullptr)
		{
			joined += text;
		}
	}
	joined += ")";
	const size_t kept = std::min(joined.size(), sizeof(m_getpropertystr_storage) - 1);
	memcpy(m_getpropertystr_storage, joined.data(), kept);
	m_getpropertystr_storage[kept] = '\0';
	return m_getpropertystr_storage;
}

bool trovi_filter_check::append_text(trovi_evt *evt, std::string &out)
{
	if(!m_extracts_one_value || m_extract_cache != nullptr || m_cache_metrics != nullptr ||
	   m_field == nullptr || (m_field->m_flags & EPF_IS_LIST) != 0)
	{
		const char *text = tostring(evt);
		if(text == nullptr)
		{
			return false;
		}
		out += text;
		return true;
	}
	uint32_t len = 0;
	const uint8_t *value = extract(evt, &len, true);
	return value != nullptr && append_rawval(out, value, len);
}

bool trovi_filter_check::append_rawval(std::string &out, const uint8_t *rawval, uint32_t len)
{
	const zek_param_type type = m_field->m_type;
	const zek_print_format format = m_field->m_print_format;
	switch(type)
	{
	case ZEK_PT_CHARBUF:
	case ZEK_PT_FSPATH:
	case ZEK_PT_FSRELPATH:
		out += reinterpret_cast<const char *>(rawval);
		return true;
	case ZEK_PT_BYTEBUF:
	{
		// Up to the first NUL, as the terminated copy of rawval_to_string reads.
		const auto *text = reinterpret_cast<const char *>(rawval);
		out.append(text, strnlen(text, len));
		return true;
	}
	case ZEK_PT_INT8:
	case ZEK_PT_INT16:
	case ZEK_PT_INT32:
		if(is_dec(format))
		{
			append_number(out, static_cast<int32_t>(read_small_signed(type, rawval)));
			return true;
		}
		break;
	case ZEK_PT_INT64:
	case ZEK_PT_ERRNO:
	case ZEK_PT_FD:
	case ZEK_PT_PID:
		if(!is_hex_or_oct(format) && format != ZEK_PF_10_PADDED_DEC)
		{
			append_number(out, read_as<int64_t>(rawval));
			return true;
		}
		break;
	case ZEK_PT_UINT8:
	case ZEK_PT_L4PROTO:
	case ZEK_PT_UINT16:
	case ZEK_PT_PORT:
	case ZEK_PT_UINT32:
		if(is_dec(format) || format == ZEK_PF_HEX)
		{
			append_number(out,
			              static_cast<uint32_t>(read_small_unsigned(type, rawval)));
			return true;
		}
		break;
	case ZEK_PT_UINT64:
	case ZEK_PT_RELTIME:
	case ZEK_PT_ABSTIME:
		if(is_dec(format))
		{
			append_number(out, read_as<uint64_t>(rawval));
			return true;
		}
		break;
	default:
		break;
	}
	const char *text = rawval_to_string(rawval, type, format, len);
	if(text == nullptr)
	{
		return false;
	}
	out += text;
	return true;
}

Json::Value trovi_filter_check::tojson(trovi_evt *evt)
{
	uint32_t len = 0;
	Json::Value direct = extract_as_js(evt, &len);
	if(!direct.isNull())
	{
		return direct;
	}
	m_extracted_values.clear();
	if(!extract_cached(evt, m_extracted_values, true) || m_extracted_values.empty())
	{
		return Json::nullValue;
	}
	const zek_param_type type = m_field != nullptr ? m_field->m_type : ZEK_PT_NONE;
	const zek_print_format format = m_field != nullptr ? m_field->m_print_format : ZEK_PF_NA;
	if(m_field == nullptr || (m_field->m_flags & EPF_IS_LIST) == 0)
	{
		return rawval_to_json(m_extracted_values[0].ptr, type, format,
		                      m_extracted_values[0].len);
	}
	Json::Value list(Json::arrayValue);
	for(const extract_value &v : m_extracted_values)
	{
		list.append(rawval_to_json(v.ptr, type, format, v.len));
	}
	return list;
}
