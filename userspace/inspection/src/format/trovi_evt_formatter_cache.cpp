/*
 * Hands out formatters by format string: each lookup goes to a map first, and a miss builds a
 * formatter, stores it and returns it. The cache's rendering and token calls both pass through
 * that lookup, so a format is parsed once however many events use it. Both maps hold shared
 * pointers, so a caller's formatter outlives its map entry.
 */
#include "format/trovi_evt_formatter_cache.h"

#include "filter/trovi_filter_check_list.h"
#include "format/trovi_evt_formatter.h"
#include "inspector/trovi_library_objects.h"

trovi_evt_formatter_cache::trovi_evt_formatter_cache(trovi *inspector) : m_inspector(inspector) {}

trovi_evt_formatter_cache::~trovi_evt_formatter_cache() = default;

std::shared_ptr<trovi_evt_formatter>
trovi_evt_formatter_cache::get_cached_formatter(const std::string &format)
{
	auto it = m_formatters.find(format);
	if(it != m_formatters.end())
	{
		return it->second;
	}
	// Built before the map is touched, so a malformed format throws without leaving an empty entry
	// behind.
	auto formatter = std::make_shared<trovi_evt_formatter>(m_inspector, format, g_filterlist);
	m_formatters[format] = formatter;
	return formatter;
}

bool trovi_evt_formatter_cache::resolve_tokens(trovi_evt *evt, const std::string &format,
                                               std::map<std::string, std::string> &values)
{
	return get_cached_formatter(format)->resolve_tokens(evt, values);
}

bool trovi_evt_formatter_cache::tostring(trovi_evt *evt, const std::string &format,
                                         std::string *res)
{
	return get_cached_formatter(format)->tostring(evt, res);
}

trovi_evt_formatter_factory::trovi_evt_formatter_factory(trovi *inspector,
                                                         filter_check_list &available_checks)
    : m_inspector(inspector), m_field_list(available_checks)
{
}

trovi_evt_formatter_factory::~trovi_evt_formatter_factory() = default;

void trovi_evt_formatter_factory::set_output_format(gen_event_formatter::output_format of)
{
	// The map's key is the format string alone, without the output format, so entries made for the
	// previous one would otherwise still be returned.
	m_formatters.clear();
	m_output_format = of;
}

std::shared_ptr<gen_event_formatter>
trovi_evt_formatter_factory::create_formatter(const std::string &format)
{
	auto it = m_formatters.find(format);
	if(it != m_formatters.end())
	{
		return it->second;
	}
	auto formatter = std::make_shared<trovi_evt_formatter>(m_inspector, m_field_list);
	formatter->set_format(m_output_format, format);
	m_formatters[format] = formatter;
	return formatter;
}
