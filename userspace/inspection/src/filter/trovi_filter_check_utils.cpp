#include "filter/trovi_filter_check_utils.h"

namespace
{
const filtercheck_field_info s_utils_fields[] = {
    {ZEK_PT_UINT64, EPF_NONE, ZEK_PF_ID, "util.cnt", "Counter", "incremental counter."},
};
} // namespace

trovi_filter_check_utils::trovi_filter_check_utils()
{
	m_info.m_name = "util";
	m_info.m_fields = s_utils_fields;
	m_info.m_nfields = sizeof(s_utils_fields) / sizeof(s_utils_fields[0]);
	m_info.m_flags = filter_check_info::FL_HIDDEN;
}

trovi_filter_check_utils::~trovi_filter_check_utils() = default;

trovi_filter_check *trovi_filter_check_utils::allocate_new()
{
	return new trovi_filter_check_utils();
}

uint8_t *trovi_filter_check_utils::extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings)
{
	m_cnt++;
	*len = sizeof(m_cnt);
	return reinterpret_cast<uint8_t *>(&m_cnt);
}
