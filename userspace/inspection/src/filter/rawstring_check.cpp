/*
 * Gives every event the same stored text as its value: set_text() keeps the string and its length,
 * and extract() hands both out without reading the event.
 */
#include "filter/rawstring_check.h"

namespace
{
const filtercheck_field_info s_rawstring_field = {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA,
                                                  "NA",           "NA",     "INTERNAL."};
} // namespace

rawstring_check::rawstring_check(const std::string &text)
{
	m_field = &s_rawstring_field;
	m_field_id = 0;
	set_text(text);
}

rawstring_check::~rawstring_check() = default;

int32_t rawstring_check::parse_field_name(const char *str, bool alloc_state,
                                          bool needed_for_filtering)
{
	return -1;
}

trovi_filter_check *rawstring_check::allocate_new()
{
	return nullptr;
}

uint8_t *rawstring_check::extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings)
{
	*len = m_text_len;
	// Points into m_text itself, so it holds only until the next set_text() or the check's
	// destruction.
	return reinterpret_cast<uint8_t *>(&m_text[0]);
}

void rawstring_check::set_text(const std::string &text)
{
	m_text = text;
	m_text_len = static_cast<uint32_t>(m_text.size());
}
