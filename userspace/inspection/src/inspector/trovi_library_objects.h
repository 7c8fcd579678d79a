// The inspector's library-wide objects built before main (beside g_logger,
// declared with its class, and the capability names in utils/trovi_names.h):
// the event and system-call tables every decoder reads and the registries of
// filter-check classes and protocol decoders.
#pragma once

struct zek_event_info;
struct zek_syscall_info;
class trovi_filter_check_list;
class trovi_protodecoder_list;

// The capture library's tables, indexed by event type and by system-call id.
struct trovi_evttables
{
	const zek_event_info *m_event_info;
	const zek_syscall_info *m_syscall_info_table;
};

// Fills g_infotables and makes g_logger trace by default; built once, before
// the registries.
class trovi_initializer
{
public:
	trovi_initializer();
};

extern trovi_evttables g_infotables;
extern trovi_initializer g_initializer;
extern trovi_filter_check_list g_filterlist;
extern trovi_protodecoder_list g_decoderlist;
