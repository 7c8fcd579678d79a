#include "records/thread_wait_time.h"

#include "counters/trovi_counter_values.h"
#include "counters/trovi_counters.h"
#include "events/zek_event_info.h"
#include "records/analyzer_thread.h"

#include <algorithm>
#include <cstdlib>

void add_wait_time(thread_analyzer_info *thread, const trovi_evt::category *category,
                   uint64_t prev_flush_time_ns)
{
	const uint64_t end = thread->m_last_wait_end_time_ns;
	const int64_t duration = thread->m_last_wait_duration_ns;
	if(duration != 0 && end >= prev_flush_time_ns)
	{
		const uint64_t length = static_cast<uint64_t>(std::llabs(duration));
		uint64_t start = end > length ? end - length : 0;
		start = std::max(start, prev_flush_time_ns);
		const uint64_t delta = end - start;
		trovi_counters &counters = thread->m_metrics;
		if(delta <= counters.m_wait.m_time_ns)
		{
			trovi_bidirectional_values *target = nullptr;
			uint32_t direction = ZEK_EC_IO_OTHER;
			const uint32_t cat = category->m_category;
			if(cat == ZEK_EC_FILE || cat == ZEK_EC_NET || cat == ZEK_EC_IPC)
			{
				target = cat == ZEK_EC_FILE  ? &counters.m_wait_file
				         : cat == ZEK_EC_NET ? &counters.m_wait_net
				                             : &counters.m_wait_ipc;
			}
			else
			{
				const uint32_t sub = category->m_subcategory;
				direction = cat;
				if(sub == trovi_evt::SC_FILE)
				{
					target = &counters.m_wait_file;
				}
				else if(sub == trovi_evt::SC_IPC)
				{
					target = &counters.m_wait_ipc;
				}
				else if(sub == trovi_evt::SC_NET && cat != ZEK_EC_IO_READ)
				{
					target = &counters.m_wait_net;
				}
			}
			if(target != nullptr)
			{
				counters.m_wait.m_time_ns -= delta;
				if(counters.m_wait.m_count > 0)
				{
					--counters.m_wait.m_count;
				}
				if(direction == ZEK_EC_IO_READ)
				{
					target->add_in(1, delta);
				}
				else if(direction == ZEK_EC_IO_WRITE)
				{
					target->add_out(1, delta);
				}
				else
				{
					target->add_other(1, delta);
				}
			}
		}
	}
	thread->m_last_wait_duration_ns = 0;
	thread->m_last_wait_end_time_ns = 0;
}
