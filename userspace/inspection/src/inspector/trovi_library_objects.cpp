// The inspector's library-wide objects live in this one file so that their
// order of construction (and reverse order of destruction) is the order
// written here. g_logger, which they use, is constant-initialised with its
// class, so it is ready before any of them.
#include "inspector/trovi_library_objects.h"

#include "events/zek_event_info.h"
#include "fd/trovi_protodecoder_list.h"
#include "filter/trovi_filter_check_list.h"
#include "logger/trovi_logger.h"

trovi_evttables g_infotables = {nullptr, nullptr};

trovi_initializer::trovi_initializer()
{
	g_infotables.m_event_info = morv_get_event_info_table();
	g_infotables.m_syscall_info_table = morv_get_syscall_info_table();
	g_logger.set_severity(trovi_logger::SEV_TRACE);
}

trovi_initializer g_initializer;
trovi_filter_check_list g_filterlist;
trovi_protodecoder_list g_decoderlist;
