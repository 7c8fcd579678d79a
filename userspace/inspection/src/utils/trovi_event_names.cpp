/*
 * Translates between event type numbers and names through g_event_info, whose index is the type.
 */
#include "utils/trovi_event_names.h"

#include "events/zek_event_info.h"

#include <algorithm>

static_assert(trovi_utils::EVENT_TYPE_COUNT == ZEK_EVENT_MAX,
              "one name per row of the event table");

namespace trovi_utils
{
std::string event_name_by_id(uint16_t type)
{
	return type < EVENT_TYPE_COUNT ? g_event_info[type].name : "NA";
}

void parse_suppressed_types(const std::vector<std::string> &names, std::vector<uint16_t> *types)
{
	for(uint16_t type = 0; type < EVENT_TYPE_COUNT; ++type)
	{
		// Matching types are appended in ascending order; types that share a name are all added,
		// and unknown names are ignored.
		if(std::find(names.begin(), names.end(), g_event_info[type].name) != names.end())
		{
			types->push_back(type);
		}
	}
}
} // namespace trovi_utils
