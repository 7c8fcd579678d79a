#include "grivet/grivetinfo.h"

#include "dumper/trovi_dumper.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_compiler.h"
#include "format/trovi_evt_formatter.h"
#include "inspector/trovi_library_objects.h"

namespace
{
constexpr const char *c_default_format =
    "*%evt.num %evt.time %evt.cpu %proc.name (%thread.tid) %evt.dir %evt.type %evt.args";
}

grivetinfo::grivetinfo(trovi *inspector) : m_inspector(inspector) {}

grivetinfo::~grivetinfo() = default;

void grivetinfo::set_filter(const std::string &filter)
{
	trovi_filter_compiler compiler(m_inspector, filter, false);
	m_filter.reset();
	if(!filter.empty())
	{
		m_filter.reset(compiler.compile());
	}
}

void grivetinfo::set_formatter(const std::string &format)
{
	m_formatter.reset();
	const std::string &fmt = format.empty() || format == "default" ? c_default_format : format;
	m_formatter = std::make_unique<trovi_evt_formatter>(m_inspector, fmt, g_filterlist);
}

void grivetinfo::init(const std::string &filter, const std::string &format)
{
	set_filter(filter);
	set_formatter(format);
}
