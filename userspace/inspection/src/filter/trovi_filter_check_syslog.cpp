/*
 * Offers five syslog fields as filter names and answers them from the inspector's syslog decoder.
 * Parsing a known name stores the decoder pointer, and extract later reads whatever that decoder
 * holds, so parsing has to come before extraction. Results point at data the decoder hands out;
 * this class keeps no copy of its own.
 */
#include "filter/trovi_filter_check_syslog.h"

#include "inspector/trovi.h"
#include "protodecoders/trovi_decoder_syslog.h"

#include <cstring>

namespace
{
// Row order matches the field_id values 0 to 4 that extract switches on, so a new row has to keep
// both in step.
const filtercheck_field_info s_syslog_fields[] = {
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "syslog.facility.str", "Facility",
     "facility as a string."},
    {ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "syslog.facility", "Numeric Facility",
     "facility as a number (0-23)."},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "syslog.severity.str", "Severity",
     "severity as a string. Can have one of these values: emerg, alert, crit, err, warn, "
     "notice, info, debug"},
    {ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "syslog.severity", "Numeric Severity",
     "severity as a number (0-7)."},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "syslog.message", "Message", "message sent to syslog."},
};
} // namespace

trovi_filter_check_syslog::trovi_filter_check_syslog()
{
	m_info.m_name = "syslog";
	m_info.m_desc = "Content of Syslog messages.";
	m_info.m_fields = s_syslog_fields;
	m_info.m_nfields = sizeof(s_syslog_fields) / sizeof(s_syslog_fields[0]);
	m_info.m_flags = filter_check_info::FL_NONE;
}

trovi_filter_check_syslog::~trovi_filter_check_syslog() = default;

trovi_filter_check *trovi_filter_check_syslog::allocate_new()
{
	return new trovi_filter_check_syslog();
}

int32_t trovi_filter_check_syslog::parse_field_name(const char *str, bool alloc_state,
                                                    bool needed_for_filtering)
{
	const int32_t res =
	    trovi_filter_check::parse_field_name(str, alloc_state, needed_for_filtering);
	// The decoder is requested after the base class has accepted the name. Without an inspector
	// m_decoder stays null, and extract then returns null.
	if(res != -1 && m_inspector != nullptr)
	{
		m_decoder = static_cast<trovi_decoder_syslog *>(
		    m_inspector->require_protodecoder("syslog"));
	}
	return res;
}

uint8_t *trovi_filter_check_syslog::extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings)
{
	*len = 0;
	if(m_decoder == nullptr || !m_decoder->is_data_valid())
	{
		return nullptr;
	}
	const char *text = nullptr;
	switch(m_field_id)
	{
	case TYPE_FACILITY_STR:
		text = m_decoder->get_facility_str();
		break;
	case TYPE_FACILITY:
		*len = sizeof(m_decoder->m_facility);
		// This is the address of the decoder's own member, so the value holds until the decoder
		// changes it.
		return reinterpret_cast<uint8_t *>(&m_decoder->m_facility);
	case TYPE_SEVERITY_STR:
		text = m_decoder->get_severity_str();
		break;
	case TYPE_SEVERITY:
		*len = sizeof(m_decoder->m_severity);
		return reinterpret_cast<uint8_t *>(&m_decoder->m_severity);
	case TYPE_MESSAGE:
		*len = static_cast<uint32_t>(m_decoder->m_msg.size());
		return reinterpret_cast<uint8_t *>(&m_decoder->m_msg[0]);
	default:
		return nullptr;
	}
	if(text == nullptr)
	{
		return nullptr;
	}
	*len = static_cast<uint32_t>(strlen(text));
	// The length leaves out the terminating NUL, so err gives 3. The const_cast merely fits the
	// return type.
	return reinterpret_cast<uint8_t *>(const_cast<char *>(text));
}
