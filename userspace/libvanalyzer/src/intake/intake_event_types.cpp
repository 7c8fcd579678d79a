#include "intake/intake_event_types.h"

namespace
{
// The accepts wait for a client: their time is wait time. accept4 is a network call.
bool is_accept(uint16_t type)
{
	return type == 26 || type == 27 || type == 246 || type == 247;
}
} // namespace

syscall_time_code intake_event_types::code_of(trovi_counters &counters,
                                              const trovi_evt::category &category)
{
	const syscall_time_code code = syscall_time_code_of(counters, category);
	return category.m_category == ZEK_EC_PROCESSING
	           ? static_cast<syscall_time_code>((code & ~c_slot_kinds) | c_slot_time_only)
	           : code;
}

intake_event_types::intake_event_types(bool (*parsed_first)(uint16_t type))
{
	// The slots' offsets are the same in every counter set.
	trovi_counters counters;
	m_unknown_code = code_of(counters, {ZEK_EC_UNKNOWN, trovi_evt::SC_NONE});
	for(uint32_t row = 0; row < c_io_rows; ++row)
	{
		for(uint32_t kind = 0; kind < c_kinds; ++kind)
		{
			m_io_codes[row * c_kinds + kind] =
			    code_of(counters, {ZEK_EC_IO_BASE + row, kind});
		}
	}
	const zek_event_info *infos = morv_get_event_info_table();
	for(uint16_t type = 0; type < ZEK_EVENT_MAX; ++type)
	{
		const zek_event_info &info = infos[type];
		intake_event_type &entry = m_types[type];
		entry.m_category =
		    info.category == ZEK_EC_NET && is_accept(type) ? ZEK_EC_WAIT : info.category;
		const bool generic = type <= 1;
		const bool io = (info.category & ZEK_EC_IO_BASE) != 0;
		// An I/O category without a row of its own (flag bits beside it) takes
		// the long way, where its slot is computed.
		const bool rowed =
		    info.category >= ZEK_EC_IO_BASE && info.category <= ZEK_EC_IO_OTHER;
		if(!generic && io && rowed)
		{
			entry.m_row =
			    static_cast<uint8_t>((info.category - ZEK_EC_IO_BASE) * c_kinds);
		}
		else if(!generic && !io)
		{
			entry.m_code = code_of(counters, {entry.m_category, trovi_evt::SC_NONE});
		}
		const bool computed = generic || (io && !rowed);
		const bool parsed = parsed_first(type);
		entry.m_flags = static_cast<uint8_t>(
		    (computed ? intake_event_type::c_computed
		     : parsed ? 0
		              : intake_event_type::c_straight) |
		    (io ? intake_event_type::c_io : 0) |
		    ((info.flags & ZEK_EF_USES_FD) != 0 ? intake_event_type::c_uses_fd : 0) |
		    ((type & 1) != 0 ? intake_event_type::c_exit : 0));
	}
}
