/*
 * Gives the values that do not depend on the kind of event: its number, its time in several forms,
 * and the name and summary from the plug-in that produced it. extract() works out the absolute and
 * relative times once, then picks the form by field; plug-in fields branch off to a lookup by the
 * id stored in the event. Results land in one of two members, a 64-bit number or a string, and the
 * caller gets a pointer into that member, which the next extraction of the same kind overwrites.
 * extract_as_js() builds on extract() and reads the number back from the member.
 */
#include "filter/trovi_filter_check_gen_event.h"

#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "plugin/trovi_plugin.h"
#include "plugin/trovi_plugin_manager.h"
#include "rings/morv_plugin_event.h"
#include "utils/trovi_time_text.h"

#include <json/json.h>

#include <cstring>

namespace
{
constexpr uint64_t NS_PER_S = 1000000000;

// Rows follow field_id, from TYPE_NUMBER at 0 to TYPE_PLUGININFO at 13. The declared type has to
// agree with the helper extract() uses for the field: text_result() for ZEK_PT_CHARBUF,
// u64_result() for the integer and time types.
const filtercheck_field_info s_gen_event_fields[] = {
    {ZEK_PT_UINT64, EPF_NONE, ZEK_PF_ID, "evt.num", "Event Number", "event number."},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.time", "Time",
     "event timestamp as a time string that includes the nanosecond part."},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.time.s", "Time (s)",
     "event timestamp as a time string with no nanoseconds."},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.time.iso8601", "ISO 8601 Time",
     "event timestamp in ISO 8601 format, including nanoseconds and time zone offset (in UTC)."},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.datetime", "Datetime",
     "event timestamp as a time string that includes the date."},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.datetime.s", "Datetime (s)",
     "event timestamp as a datetime string with no nanoseconds."},
    {ZEK_PT_ABSTIME, EPF_NONE, ZEK_PF_DEC, "evt.rawtime", "Absolute Time",
     "absolute event timestamp, i.e. nanoseconds from epoch."},
    {ZEK_PT_ABSTIME, EPF_NONE, ZEK_PF_DEC, "evt.rawtime.s", "Absolute Time (s)",
     "integer part of the event timestamp (e.g. seconds since epoch)."},
    {ZEK_PT_ABSTIME, EPF_NONE, ZEK_PF_10_PADDED_DEC, "evt.rawtime.ns", "Absolute Time (ns)",
     "fractional part of the absolute event timestamp."},
    {ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_10_PADDED_DEC, "evt.reltime", "Relative Time",
     "number of nanoseconds from the beginning of the capture."},
    {ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_DEC, "evt.reltime.s", "Relative Time (s)",
     "number of seconds from the beginning of the capture."},
    {ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_10_PADDED_DEC, "evt.reltime.ns", "Relative Time (ns)",
     "fractional part (in ns) of the time from the beginning of the capture."},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.pluginname", "Plugin Name",
     "if the event comes from a plugin, the name of the plugin that generated it. The plugin "
     "must be currently loaded."},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.plugininfo", "Plugin Info",
     "if the event comes from a plugin, a summary of the event as formatted by the plugin. The "
     "plugin must be currently loaded."},
};
} // namespace

trovi_filter_check_gen_event::trovi_filter_check_gen_event()
{
	m_info.m_name = "evt";
	m_info.m_shortdesc = "All event types";
	m_info.m_desc = "These fields can be used for all event types";
	m_info.m_fields = s_gen_event_fields;
	m_info.m_nfields = sizeof(s_gen_event_fields) / sizeof(s_gen_event_fields[0]);
	m_info.m_flags = filter_check_info::FL_NONE;
}

trovi_filter_check_gen_event::~trovi_filter_check_gen_event() = default;

trovi_filter_check *trovi_filter_check_gen_event::allocate_new()
{
	return new trovi_filter_check_gen_event();
}

// Fields that are formatted text in extract() become the plain nanosecond time stamp here, and
// *len is not written for them. The raw and relative times keep the value extract() computes; the
// remaining fields, event number included, give a JSON null.
Json::Value trovi_filter_check_gen_event::extract_as_js(trovi_evt *evt, uint32_t *len)
{
	switch(m_field_id)
	{
	case TYPE_TIME:
	case TYPE_TIME_S:
	case TYPE_TIME_ISO8601:
	case TYPE_DATETIME:
	case TYPE_DATETIME_S:
		return Json::Value(static_cast<Json::Int64>(evt->get_ts()));
	case TYPE_RAWTS:
	case TYPE_RAWTS_S:
	case TYPE_RAWTS_NS:
	case TYPE_RELTS:
	case TYPE_RELTS_S:
	case TYPE_RELTS_NS:
	{
		const uint8_t *value = extract(evt, len, true);
		if(value == nullptr)
		{
			return Json::nullValue;
		}
		// The value is read from m_u64val rather than through the returned pointer; this works
		// because the fields listed above all end in u64_result().
		return Json::Value(static_cast<Json::Int64>(m_u64val));
	}
	default:
		return Json::nullValue;
	}
}

// An empty text still gives a non-null pointer with length 0, which differs from the null pointer
// that stands for no value.
uint8_t *trovi_filter_check_gen_event::text_result(uint32_t *len)
{
	*len = static_cast<uint32_t>(m_strstorage.size());
	return reinterpret_cast<uint8_t *>(&m_strstorage[0]);
}

// The value is stored in the member first because the caller receives an address, which must
// outlive this call.
uint8_t *trovi_filter_check_gen_event::u64_result(uint64_t value, uint32_t *len)
{
	m_u64val = value;
	*len = sizeof(m_u64val);
	return reinterpret_cast<uint8_t *>(&m_u64val);
}

uint8_t *trovi_filter_check_gen_event::extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings)
{
	*len = 0;
	const uint64_t ts = evt->get_ts();
	// An event older than the first one would wrap around: it counts as 0.
	const uint64_t first = m_inspector != nullptr ? m_inspector->m_first_event_ts : 0;
	// Without an inspector first is 0, so the relative time equals the absolute one.
	const uint64_t rel = ts > first ? ts - first : 0;
	switch(m_field_id)
	{
	case TYPE_NUMBER:
		return u64_result(evt->m_evtnum, len);
	case TYPE_TIME:
		// The two flags ask for the date and for the nanoseconds, in that order; the four
		// combinations serve the time and datetime fields with and without their ".s" suffix.
		trovi_utils::ts_to_string(ts, &m_strstorage, false, true);
		return text_result(len);
	case TYPE_TIME_S:
		trovi_utils::ts_to_string(ts, &m_strstorage, false, false);
		return text_result(len);
	case TYPE_TIME_ISO8601:
		trovi_utils::ts_to_iso_8601(ts, &m_strstorage);
		return text_result(len);
	case TYPE_DATETIME:
		trovi_utils::ts_to_string(ts, &m_strstorage, true, true);
		return text_result(len);
	case TYPE_DATETIME_S:
		trovi_utils::ts_to_string(ts, &m_strstorage, true, false);
		return text_result(len);
	case TYPE_RAWTS:
		return u64_result(ts, len);
	case TYPE_RAWTS_S:
		return u64_result(ts / NS_PER_S, len);
	case TYPE_RAWTS_NS:
		return u64_result(ts % NS_PER_S, len);
	case TYPE_RELTS:
		return u64_result(rel, len);
	// With a first event at 5000000000 and this one at 7250000000, rel is 2250000000, the seconds
	// are 2 and the fraction is 250000000.
	case TYPE_RELTS_S:
		return u64_result(rel / NS_PER_S, len);
	case TYPE_RELTS_NS:
		return u64_result(rel % NS_PER_S, len);
	case TYPE_PLUGINNAME:
	case TYPE_PLUGININFO:
		return extract_plugin_field(evt, len);
	default:
		return nullptr;
	}
}

// Gives no value unless the event is of the plug-in type, a plug-in manager exists and the id
// names a plug-in it knows.
uint8_t *trovi_filter_check_gen_event::extract_plugin_field(trovi_evt *evt, uint32_t *len)
{
	if(evt->get_type() != MORV_PLUGIN_EVENT_TYPE || m_inspector == nullptr ||
	   m_inspector->get_plugin_manager() == nullptr || evt->get_num_params() == 0)
	{
		return nullptr;
	}
	const trovi_evt_param *param = evt->get_param(0);
	// Parameter 0 must be exactly the 4 bytes of the id, so that the memcpy below neither reads
	// past it nor leaves part of it out.
	if(param == nullptr || param->m_len != sizeof(uint32_t))
	{
		return nullptr;
	}
	uint32_t plugin_id = 0;
	memcpy(&plugin_id, param->m_val, sizeof(plugin_id));
	// The shared pointer keeps the plug-in alive while its text is fetched; the text is then held
	// in m_strstorage, so the result does not depend on the plug-in afterwards.
	const std::shared_ptr<trovi_plugin> plugin =
	    m_inspector->get_plugin_manager()->plugin_by_id(plugin_id);
	if(plugin == nullptr)
	{
		return nullptr;
	}
	m_strstorage =
	    m_field_id == TYPE_PLUGINNAME ? plugin->name() : plugin->event_to_string(evt);
	return text_result(len);
}
