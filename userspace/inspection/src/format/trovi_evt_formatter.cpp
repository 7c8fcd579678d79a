#include "format/trovi_evt_formatter.h"

#include "event/trovi_evt.h"
#include "filter/rawstring_check.h"
#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_check_list.h"
#include "inspector/trovi.h"
#include "trovi_exception.h"

#include <cctype>
#include <climits>

namespace
{
constexpr const char *MISSING_VALUE = "<NA>";

bool is_json_format(trovi_evt::param_fmt fmt)
{
	switch(fmt)
	{
	case trovi_evt::PF_JSON:
	case trovi_evt::PF_JSONEOLS:
	case trovi_evt::PF_JSONHEX:
	case trovi_evt::PF_JSONHEXASCII:
	case trovi_evt::PF_JSONBASE64:
		return true;
	default:
		return false;
	}
}
} // namespace

trovi_evt_formatter::trovi_evt_formatter(trovi *inspector, filter_check_list &available_checks)
    : m_inspector(inspector), m_field_list(available_checks)
{
}

trovi_evt_formatter::trovi_evt_formatter(trovi *inspector, const std::string &fmt,
                                         filter_check_list &available_checks)
    : m_inspector(inspector), m_field_list(available_checks)
{
	const bool json = inspector != nullptr && is_json_format(inspector->get_buffer_format());
	set_format(json ? OF_JSON : OF_NORMAL, fmt);
}

trovi_evt_formatter::~trovi_evt_formatter()
{
	for(trovi_filter_check *check : m_owned_checks)
	{
		delete check;
	}
}

void trovi_evt_formatter::add_literal(const std::string &text)
{
	auto *check = new rawstring_check(text);
	m_owned_checks.push_back(check);
	m_tokens.emplace_back("", check);
	m_token_widths.push_back(0);
}

void trovi_evt_formatter::set_format(output_format of, const std::string &fmt)
{
	m_output_format = of;
	if(fmt.empty())
	{
		throw trovi_exception("empty formatting token");
	}
	std::string text = fmt;
	m_require_all = text[0] != '*';
	if(!m_require_all)
	{
		text.erase(0, 1);
	}
	m_tokens.clear();
	m_token_widths.clear();
	for(trovi_filter_check *check : m_owned_checks)
	{
		delete check;
	}
	m_owned_checks.clear();

	const size_t n = text.size();
	size_t literals = 0;
	size_t literal_start = 0;
	size_t j = 0;
	while(j < n)
	{
		if(text[j] != '%')
		{
			j++;
			continue;
		}
		if(j > literal_start)
		{
			add_literal(text.substr(literal_start, j - literal_start));
			literals++;
		}
		if(j == n - 1)
		{
			throw trovi_exception(
			    "invalid formatting syntax: formatting cannot end with a %");
		}
		size_t k = j + 1;
		uint64_t width = 0;
		while(k < n && isdigit(static_cast<unsigned char>(text[k])))
		{
			width = width * 10 + static_cast<uint64_t>(text[k] - '0');
			// A column wider than any line would be is a slip, not a width.
			if(width > INT32_MAX)
			{
				throw trovi_exception(
				    "invalid formatting syntax: width too large in " +
				    text.substr(j));
			}
			k++;
		}
		if(k == n)
		{
			throw trovi_exception(
			    "invalid formatting syntax: formatting cannot end with a number");
		}
		if(m_owned_checks.size() - literals >= MAX_FIELDS)
		{
			throw trovi_exception("invalid formatting syntax: more than " +
			                      std::to_string(MAX_FIELDS) + " fields");
		}
		// A field ends before the next %: the lookup never sees the rest of a
		// long format, which would make reading it quadratic. Errors name the
		// rest of the format, copied only then.
		const size_t next = text.find('%', k + 1);
		const std::string field =
		    text.substr(k, next == std::string::npos ? std::string::npos : next - k);
		trovi_filter_check *check =
		    m_field_list.new_filter_check_from_fldname(field, m_inspector, false);
		if(check == nullptr)
		{
			throw trovi_exception("invalid formatting token " + text.substr(k));
		}
		m_owned_checks.push_back(check);
		int32_t consumed = 0;
		try
		{
			consumed = check->parse_field_name(field.c_str(), true, false);
		}
		catch(const filter_only_field &)
		{
			throw filter_only_field(text.substr(k));
		}
		// A field of no characters would leave the scan where it is.
		if(consumed <= 0)
		{
			throw trovi_exception("invalid formatting token " + text.substr(k));
		}
		m_tokens.emplace_back(field.substr(0, static_cast<size_t>(consumed)), check);
		m_token_widths.push_back(static_cast<uint32_t>(width));
		j = k + static_cast<size_t>(consumed);
		literal_start = j;
	}
	if(literal_start < n)
	{
		add_literal(text.substr(literal_start));
	}
}

bool trovi_evt_formatter::tostring(gen_event *evt, std::string &output)
{
	return tostring_withformat(evt, output, m_output_format);
}

bool trovi_evt_formatter::tostring(trovi_evt *evt, std::string *res)
{
	return tostring_withformat(evt, *res, m_output_format);
}

bool trovi_evt_formatter::tostring_withformat(gen_event *gevt, std::string &output,
                                              output_format of)
{
	trovi_evt *evt = static_cast<trovi_evt *>(gevt);
	output.clear();
	bool res = true;
	if(of == OF_JSON)
	{
		// Keys this event leaves unset must not show an earlier event's value.
		m_json = Json::Value(Json::objectValue);
	}
	for(size_t j = 0; j < m_tokens.size(); ++j)
	{
		trovi_filter_check *check = m_tokens[j].second;
		if(of == OF_JSON)
		{
			const Json::Value value = check->tojson(evt);
			if(!res)
			{
				continue;
			}
			if(value.isNull() && m_require_all)
			{
				res = false;
				continue;
			}
			if(check->get_field_info() != nullptr)
			{
				m_json[m_tokens[j].first] = value;
			}
			continue;
		}
		if(!res)
		{
			// Later fields are still read, as their checks may keep state.
			check->tostring(evt);
			continue;
		}
		// Each cell goes straight into the line; a width pads or cuts it there.
		const size_t start = output.size();
		if(!check->append_text(evt, output))
		{
			if(m_require_all)
			{
				res = false;
				continue;
			}
			output += MISSING_VALUE;
		}
		const uint32_t width = m_token_widths[j];
		if(width != 0)
		{
			output.resize(start + width, ' ');
		}
	}
	if(of == OF_JSON)
	{
		output = m_writer.write(m_json);
		if(!output.empty() && output.back() == '\n')
		{
			output.pop_back();
		}
	}
	return res;
}

bool trovi_evt_formatter::get_field_values(gen_event *evt,
                                           std::map<std::string, std::string> &fields)
{
	return resolve_tokens(static_cast<trovi_evt *>(evt), fields);
}

bool trovi_evt_formatter::resolve_tokens(trovi_evt *evt, std::map<std::string, std::string> &values)
{
	for(const auto &token : m_tokens)
	{
		const char *text = token.second->tostring(evt);
		if(text == nullptr)
		{
			if(m_require_all)
			{
				return false;
			}
			text = MISSING_VALUE;
		}
		if(token.second->get_field_info() != nullptr)
		{
			values[token.first] = text;
		}
	}
	return true;
}

bool trovi_evt_formatter::on_capture_end(std::string *res)
{
	res->clear();
	return false;
}
