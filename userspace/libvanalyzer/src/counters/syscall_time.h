// Where a system call's time goes in a time breakdown: the counter of the
// call's event category and, for I/O, of its descriptor's kind. Inline: the
// analyzer charges one call per exit event and looks ahead at every enter,
// and its flush charges each thread the rest of the interval.
#pragma once

#include "counters/trovi_counters.h"
#include "event/trovi_evt.h"
#include "events/zek_event_info.h"

#include <cstddef>

/** The counter a call is charged to: a timed one, an I/O one, or none for a category without. */
struct syscall_time_slot
{
	trovi_counter_time *m_time = nullptr;
	trovi_counter_time_bytes *m_io = nullptr;
};

inline syscall_time_slot syscall_time_slot_of(trovi_counters &counters,
                                              const trovi_evt::category &category)
{
	switch(category.m_category)
	{
	case ZEK_EC_UNKNOWN:
		return {&counters.m_unknown, nullptr};
	case ZEK_EC_OTHER:
		return {&counters.m_other, nullptr};
	case ZEK_EC_FILE:
		return {&counters.m_file, nullptr};
	case ZEK_EC_NET:
		return {&counters.m_net, nullptr};
	case ZEK_EC_IPC:
		return {&counters.m_ipc, nullptr};
	case ZEK_EC_MEMORY:
		return {&counters.m_memory, nullptr};
	case ZEK_EC_PROCESS:
		return {&counters.m_process, nullptr};
	case ZEK_EC_SLEEP:
		return {&counters.m_sleep, nullptr};
	case ZEK_EC_SYSTEM:
		return {&counters.m_system, nullptr};
	case ZEK_EC_SIGNAL:
		return {&counters.m_signal, nullptr};
	case ZEK_EC_USER:
		return {&counters.m_user, nullptr};
	case ZEK_EC_TIME:
		return {&counters.m_time, nullptr};
	case ZEK_EC_PROCESSING:
		return {&counters.m_processing, nullptr};
	case ZEK_EC_WAIT:
		return {&counters.m_wait, nullptr};
	case ZEK_EC_IO_READ:
	case ZEK_EC_IO_WRITE:
	case ZEK_EC_IO_OTHER:
		switch(category.m_subcategory)
		{
		case trovi_evt::SC_FILE:
			return {nullptr, &counters.m_io_file};
		case trovi_evt::SC_NET:
			return {nullptr, &counters.m_io_net};
		case trovi_evt::SC_IPC:
			// IPC reads and writes count as IPC time, without bytes.
			return {&counters.m_ipc, nullptr};
		default:
			return {nullptr, &counters.m_io_other};
		}
	default:
		return {};
	}
}

/** Adds one call (or, without count, only its time) to the slot of its category. */
inline void charge_syscall_time(trovi_counters &counters, const trovi_evt::category &category,
                                uint64_t delta, uint32_t bytes, bool count)
{
	const uint32_t n = count ? 1 : 0;
	const syscall_time_slot slot = syscall_time_slot_of(counters, category);
	if(slot.m_time != nullptr)
	{
		slot.m_time->add(n, delta);
	}
	else if(slot.m_io == nullptr)
	{
		return;
	}
	else if(category.m_category == ZEK_EC_IO_READ)
	{
		slot.m_io->add_in(n, delta, bytes);
	}
	else if(category.m_category == ZEK_EC_IO_WRITE)
	{
		slot.m_io->add_out(n, delta, bytes);
	}
	else
	{
		slot.m_io->add_other(n, delta, bytes);
	}
}

/** The same over pointers, as the flush charges a thread's time since its last event. */
inline void add_syscall_time(trovi_counters *counters, const trovi_evt::category *category,
                             uint64_t delta, uint32_t bytes, bool inc_count)
{
	charge_syscall_time(*counters, *category, delta, bytes, inc_count);
}

/** The bytes of a counter. */
struct syscall_time_span
{
	const char *m_begin;
	size_t m_size;
};

/**
 * Those of the counter a call of the category is charged to; without one,
 * those of the first counter, which is harmless to fetch.
 */
inline syscall_time_span syscall_time_span_of(trovi_counters &counters,
                                              const trovi_evt::category &category)
{
	const syscall_time_slot slot = syscall_time_slot_of(counters, category);
	if(slot.m_io != nullptr)
	{
		return {reinterpret_cast<const char *>(slot.m_io),
		        sizeof(trovi_counter_time_bytes)};
	}
	const trovi_counter_time *counter =
	    slot.m_time != nullptr ? slot.m_time : &counters.m_unknown;
	return {reinterpret_cast<const char *>(counter), sizeof(trovi_counter_time)};
}

/**
 * Brings the counter that a call of the category is charged to into the
 * cache. The enter event knows the category and the exit mostly follows it
 * closely; among thousands of threads the exit would otherwise wait for the
 * thread's counter to come from memory. Forced inline: the compiler takes a
 * function of nothing but prefetches for one without effect and drops its
 * calls.
 */
__attribute__((always_inline)) inline void
prefetch_syscall_time(trovi_counters &counters, const trovi_evt::category &category)
{
	const syscall_time_span span = syscall_time_span_of(counters, category);
	// First, middle and last byte: every line of a counter of up to two lines' size.
	__builtin_prefetch(span.m_begin, 1);
	__builtin_prefetch(span.m_begin + span.m_size / 2, 1);
	__builtin_prefetch(span.m_begin + span.m_size - 1, 1);
}
