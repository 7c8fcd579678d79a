#include "event/trovi_event_names.h"

#include "events/zek_event_info.h"

#include <algorithm>
#include <cstring>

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
		if(std::find(names.begin(), names.end(), g_event_info[type].name) != names.end())
		{
			types->push_back(type);
		}
	}
}

const zek_param_info *find_longest_matching_evt_param(const std::string &text)
{
	const zek_param_info *best = nullptr;
	size_t best_length = 0;
	for(uint16_t type = 0; type < EVENT_TYPE_COUNT; ++type)
	{
		const zek_event_info &info = g_event_info[type];
		for(uint32_t i = 0; i < info.nparams; ++i)
		{
			const zek_param_info &param = info.params[i];
			const size_t length = strnlen(param.name, sizeof(param.name));
			if(length > best_length && text.compare(0, length, param.name, length) == 0)
			{
				best = &param;
				best_length = length;
			}
		}
	}
	return best;
}
} // namespace trovi_utils
