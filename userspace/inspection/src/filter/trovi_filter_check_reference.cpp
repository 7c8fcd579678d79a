#include "filter/trovi_filter_check_reference.h"

#include <json/json.h>

#include <cstdio>
#include <cstring>

namespace
{
// The number a field of the given type holds, as T; 0 for other types.
template <typename T> T number_value(const uint8_t *rawval, zek_param_type type)
{
	switch(type)
	{
	case ZEK_PT_INT8:
		return *reinterpret_cast<const int8_t *>(rawval);
	case ZEK_PT_INT16:
		return *reinterpret_cast<const int16_t *>(rawval);
	case ZEK_PT_INT32:
		return *reinterpret_cast<const int32_t *>(rawval);
	case ZEK_PT_INT64:
	{
		int64_t v = 0;
		memcpy(&v, rawval, sizeof(v));
		return static_cast<T>(v);
	}
	case ZEK_PT_UINT8:
		return *rawval;
	case ZEK_PT_UINT16:
		return *reinterpret_cast<const uint16_t *>(rawval);
	case ZEK_PT_UINT32:
		return *reinterpret_cast<const uint32_t *>(rawval);
	case ZEK_PT_UINT64:
	{
		uint64_t v = 0;
		memcpy(&v, rawval, sizeof(v));
		return static_cast<T>(v);
	}
	default:
		return 0;
	}
}
} // namespace

trovi_filter_check_reference::trovi_filter_check_reference()
{
	m_finfo = {ZEK_PT_NONE, EPF_NONE, ZEK_PF_DEC, "", "", ""};
	m_info.m_name = "<NA>";
	m_info.m_fields = &m_finfo;
	m_info.m_nfields = 1;
	m_info.m_flags = filter_check_info::FL_NONE;
	m_field = &m_finfo;
	m_field_id = 0;
}

trovi_filter_check_reference::~trovi_filter_check_reference() = default;

int32_t trovi_filter_check_reference::parse_field_name(const char *str, bool alloc_state,
                                                       bool needed_for_filtering)
{
	return -1;
}

trovi_filter_check *trovi_filter_check_reference::allocate_new()
{
	return nullptr;
}

uint8_t *trovi_filter_check_reference::extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings)
{
	*len = m_len;
	return m_val;
}

bool trovi_filter_check_reference::integer_type() const
{
	return m_finfo.m_type >= ZEK_PT_INT8 && m_finfo.m_type <= ZEK_PT_UINT64;
}

uint64_t trovi_filter_check_reference::divided(uint64_t value) const
{
	return m_cnt > 1 ? static_cast<uint64_t>(value / m_cnt) : value;
}

char *trovi_filter_check_reference::format_time(uint64_t val, uint32_t str_len)
{
	constexpr uint64_t US = 1000;
	constexpr uint64_t MS = 1000 * US;
	constexpr uint64_t S = 1000 * MS;
	constexpr uint64_t MIN = 60 * S;
	constexpr uint64_t HOUR = 60 * MIN;
	char text[64];
	if(val >= HOUR)
	{
		snprintf(text, sizeof(text), "%.2u:%.2u:%.2u", static_cast<unsigned>(val / HOUR),
		         static_cast<unsigned>((val / MIN) % 60),
		         static_cast<unsigned>((val / S) % 60));
	}
	else if(val >= MIN)
	{
		snprintf(text, sizeof(text), "%u:%u", static_cast<unsigned>(val / MIN),
		         static_cast<unsigned>((val / S) % 60));
	}
	else if(val >= S)
	{
		snprintf(text, sizeof(text), "%u.%02us", static_cast<unsigned>(val / S),
		         static_cast<unsigned>((val % S) / (10 * MS)));
	}
	else if(val >= 10 * MS)
	{
		snprintf(text, sizeof(text), "%ums", static_cast<unsigned>(val / MS));
	}
	else if(val >= MS)
	{
		snprintf(text, sizeof(text), "%u.%02ums", static_cast<unsigned>(val / MS),
		         static_cast<unsigned>((val % MS) / (10 * US)));
	}
	else if(val >= 10 * US)
	{
		snprintf(text, sizeof(text), "%uus", static_cast<unsigned>(val / US));
	}
	else if(val < US)
	{
		snprintf(text, sizeof(text), "%uns", static_cast<unsigned>(val));
	}
	else
	{
		snprintf(text, sizeof(text), "%u.%02uus", static_cast<unsigned>(val / US),
		         static_cast<unsigned>((val % US) / 10));
	}
	snprintf(m_getpropertystr_storage, sizeof(m_getpropertystr_storage), "%*s",
	         static_cast<int>(str_len), text);
	return m_getpropertystr_storage;
}

char *trovi_filter_check_reference::print_scaled(double value, uint32_t str_len,
                                                 const char *plain_fmt, const char *fmt)
{
	static const struct
	{
		double m_unit;
		char m_suffix;
	} units[] = {
	    {1125899906842624.0, 'P'}, {1099511627776.0, 'T'}, {1073741824.0, 'G'},
	    {1048576.0, 'M'},          {1024.0, 'K'},
	};
	const int width = static_cast<int>(str_len);
	char *out = m_getpropertystr_storage;
	const size_t size = sizeof(m_getpropertystr_storage);
	bool scaled = false;
	for(const auto &unit : units)
	{
		if(value > unit.m_unit)
		{
			snprintf(out, size, fmt, width > 0 ? width - 1 : 0, value / unit.m_unit,
			         unit.m_suffix);
			scaled = true;
			break;
		}
	}
	if(!scaled)
	{
		snprintf(out, size, plain_fmt, width, value);
	}
	// A fixed column keeps the low digits; width 0 means no column.
	const size_t text_len = strlen(out);
	if(str_len > 0 && text_len > str_len)
	{
		memmove(out, out + text_len - str_len, str_len + 1);
	}
	return out;
}

char *trovi_filter_check_reference::print_int(const uint8_t *rawval, uint32_t str_len)
{
	int64_t value = number_value<int64_t>(rawval, m_finfo.m_type);
	if(m_cnt > 1)
	{
		value /= static_cast<int64_t>(m_cnt);
	}
	if(m_print_format == ZEK_PF_ID)
	{
		snprintf(m_getpropertystr_storage, sizeof(m_getpropertystr_storage), "%*ld",
		         static_cast<int>(str_len), static_cast<long>(value));
		return m_getpropertystr_storage;
	}
	return print_scaled(static_cast<double>(value), str_len, "%*.0lf", "%*.0lf%c");
}

char *trovi_filter_check_reference::print_double(const uint8_t *rawval, uint32_t str_len)
{
	double value = number_value<double>(rawval, m_finfo.m_type);
	if(m_cnt > 1)
	{
		value /= m_cnt;
	}
	if(m_print_format == ZEK_PF_ID)
	{
		snprintf(m_getpropertystr_storage, sizeof(m_getpropertystr_storage), "%*lf",
		         static_cast<int>(str_len), value);
		return m_getpropertystr_storage;
	}
	return print_scaled(value, str_len, "%*.2lf", "%*.2lf%c");
}

char *trovi_filter_check_reference::tostring_nice(trovi_evt *evt, uint32_t str_len,
                                                  uint64_t time_delta)
{
	uint32_t len = 0;
	const uint8_t *rawval = extract(evt, &len, true);
	if(rawval == nullptr)
	{
		return nullptr;
	}
	if(time_delta != 0)
	{
		m_cnt = time_delta / 1000000000.0;
	}
	if(integer_type())
	{
		if(m_print_format != ZEK_PF_ID && m_cnt != 0 && m_cnt != 1)
		{
			return print_double(rawval, str_len);
		}
		return print_int(rawval, str_len);
	}
	if(m_finfo.m_type == ZEK_PT_RELTIME)
	{
		uint64_t val = 0;
		memcpy(&val, rawval, sizeof(val));
		return format_time(divided(val), str_len);
	}
	if(m_finfo.m_type == ZEK_PT_DOUBLE)
	{
		double val = 0;
		memcpy(&val, rawval, sizeof(val));
		if(m_cnt > 1)
		{
			val /= m_cnt;
		}
		snprintf(m_getpropertystr_storage, sizeof(m_getpropertystr_storage), "%*.2lf",
		         static_cast<int>(str_len), val);
		return m_getpropertystr_storage;
	}
	return const_cast<char *>(rawval_to_string(rawval, m_finfo.m_type, m_print_format, len));
}

Json::Value trovi_filter_check_reference::tojson(trovi_evt *evt, uint32_t str_len,
                                                 uint64_t time_delta)
{
	uint32_t len = 0;
	const uint8_t *rawval = extract(evt, &len, true);
	if(rawval == nullptr)
	{
		return Json::Value("");
	}
	if(time_delta != 0)
	{
		m_cnt = time_delta / 1000000000.0;
	}
	if(m_finfo.m_type == ZEK_PT_RELTIME)
	{
		uint64_t val = 0;
		memcpy(&val, rawval, sizeof(val));
		return Json::Value(format_time(divided(val), str_len));
	}
	if(m_finfo.m_type == ZEK_PT_DOUBLE)
	{
		double val = 0;
		memcpy(&val, rawval, sizeof(val));
		return Json::Value(m_cnt > 1 ? val / m_cnt : val);
	}
	return rawval_to_json(rawval, m_finfo.m_type, m_print_format, len);
}
