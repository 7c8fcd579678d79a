#include "utils/trovi_utils.h"

#include "filter/trovi_filter_check_list.h"
#include "platform/trovi_platform.h"
#include "utils/trovi_library_objects.h"

uint64_t trovi_utils::get_current_time_ns()
{
	// Microsecond resolution, as the time of day has always been reported.
	return libtrovi::get_platform()->realtime_ns() / 1000ULL * 1000ULL;
}

void trovi_utils::get_filtercheck_fields_info(std::vector<const filter_check_info *> &list)
{
	g_filterlist.get_all_fields(list);
}
