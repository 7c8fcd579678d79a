// The library-wide objects built before main (beside g_logger, declared with
// its class): the event and system-call tables every decoder reads, the
// registries of filter-check classes and protocol decoders, and the names of
// the Linux capability bits.
#pragma once

#include <string>
#include <vector>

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

// Fills g_infotables and makes g_logger trace by default; built once, right
// after g_logger.
class trovi_initializer
{
public:
	trovi_initializer();
};

extern trovi_evttables g_infotables;
extern trovi_initializer g_initializer;
extern trovi_filter_check_list g_filterlist;
extern trovi_protodecoder_list g_decoderlist;
// Capability names by bit number (41 entries, "CAP_CHOWN" to "CAP_CHECKPOINT_RESTORE").
extern const std::vector<std::string> g_capability_names;
