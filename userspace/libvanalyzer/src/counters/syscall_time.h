// Where a system call's time goes in a time breakdown: the counter of the
// call's event category and, for I/O, of its descriptor's kind. Inline: the
// analyzer charges one call per exit event and looks ahead at every enter,
// and its flush charges each thread the rest of the interval.
#pragma once

#include "counters/trovi_counters.h"
#include "event/trovi_evt.h"
#include "events/zek_event_info.h"

#include <cstddef>
#include <cstdint>

/** The counter a call is charged to: a timed one, an I/O one, or none for a category without. */
struct syscall_time_slot
{
	trovi_time_values *m_time = nullptr;
	trovi_time_bytes_values *m_io = nullptr;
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

/**
 * A slot as one number, for tables built once: the offset of its counter in
 * trovi_counters, and in the low bits its kind (a timed counter, one
 * direction of an I/O counter, or none). Taken as 32 bits, held as 16.
 */
using syscall_time_code = uint16_t;
enum syscall_time_kind : uint16_t
{
	c_slot_none = 0,
	c_slot_time = 1,
	c_slot_in = 2,
	c_slot_out = 3,
	c_slot_other = 4,
	/** A timed counter charged time only, whatever the count asked (processing). */
	c_slot_time_only = 5,
	c_slot_kinds = 7,
};
static_assert(alignof(trovi_time_values) > c_slot_kinds &&
                  alignof(trovi_time_bytes_values) > c_slot_kinds,
              "the kind takes the low bits of a counter's offset");
static_assert(sizeof(trovi_counters) <= UINT16_MAX, "a counter's offset fits the code");

/** The code of the category's slot; none stands on the first counter, harmless to fetch. */
inline syscall_time_code syscall_time_code_of(trovi_counters &counters,
                                              const trovi_evt::category &category)
{
	const syscall_time_slot slot = syscall_time_slot_of(counters, category);
	const auto offset = [&counters](const void *counter)
	{
		return static_cast<syscall_time_code>(static_cast<const char *>(counter) -
		                                      reinterpret_cast<const char *>(&counters));
	};
	if(slot.m_time != nullptr)
	{
		return offset(slot.m_time) | c_slot_time;
	}
	if(slot.m_io == nullptr)
	{
		return offset(&counters.m_unknown) | c_slot_none;
	}
	return offset(slot.m_io) | (category.m_category == ZEK_EC_IO_READ    ? c_slot_in
	                            : category.m_category == ZEK_EC_IO_WRITE ? c_slot_out
	                                                                     : c_slot_other);
}

/** Adds one call (or, without count, only its time) to the slot of the code. */
__attribute__((always_inline)) inline void charge_syscall_code(trovi_counters &counters,
                                                               uint32_t code, uint64_t delta,
                                                               uint32_t bytes, bool count)
{
	const uint32_t n = count ? 1 : 0;
	// The code is the counter's offset plus its kind, known in each branch:
	// the counter's address without a mask.
	char *tagged = reinterpret_cast<char *>(&counters) + code;
	// Compares, not a jump table: the kinds by how often calls take them.
	// Only the I/O counters of the file and the network may have
	// estimators: a timed counter's charge tests none.
	const uint32_t kind = code & c_slot_kinds;
	if(kind == c_slot_in)
	{
		auto *counter = reinterpret_cast<trovi_time_bytes_values *>(tagged - c_slot_in);
		counter->add_in(n, delta, bytes);
		if(counters.io_sampled())
		{
			counters.sample_io(counter, true, delta);
		}
	}
	else if(kind == c_slot_time)
	{
		reinterpret_cast<trovi_time_values *>(tagged - c_slot_time)->add(n, delta);
	}
	else if(kind == c_slot_out)
	{
		auto *counter = reinterpret_cast<trovi_time_bytes_values *>(tagged - c_slot_out);
		counter->add_out(n, delta, bytes);
		if(counters.io_sampled())
		{
			counters.sample_io(counter, false, delta);
		}
	}
	else if(kind == c_slot_other)
	{
		reinterpret_cast<trovi_time_bytes_values *>(tagged - c_slot_other)
		    ->add_other(n, delta, bytes);
	}
	else if(kind == c_slot_time_only)
	{
		reinterpret_cast<trovi_time_values *>(tagged - c_slot_time_only)->add(0, delta);
	}
}

/** Adds one call (or, without count, only its time) to the slot of its category. */
inline void charge_syscall_time(trovi_counters &counters, const trovi_evt::category &category,
                                uint64_t delta, uint32_t bytes, bool count)
{
	charge_syscall_code(counters, syscall_time_code_of(counters, category), delta, bytes,
	                    count);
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

/** Half the size of the counter of each kind: none stands on a timed counter. */
inline constexpr uint8_t c_slot_half_sizes[c_slot_kinds + 1] = {
    sizeof(trovi_time_values) / 2,       sizeof(trovi_time_values) / 2,
    sizeof(trovi_time_bytes_values) / 2, sizeof(trovi_time_bytes_values) / 2,
    sizeof(trovi_time_bytes_values) / 2, sizeof(trovi_time_values) / 2,
    sizeof(trovi_time_values) / 2,       sizeof(trovi_time_values) / 2};
static_assert(sizeof(trovi_time_values) % 8 == 0 && sizeof(trovi_time_bytes_values) % 8 == 0 &&
                  sizeof(trovi_time_bytes_values) <= 128,
              "counters of whole words, over three lines at most");

/**
 * Those of the counter of the code; without one, those of the first counter,
 * which is harmless to fetch.
 */
inline syscall_time_span syscall_time_span_of(trovi_counters &counters, uint32_t code)
{
	return {reinterpret_cast<const char *>(&counters) + (code & ~c_slot_kinds),
	        2u * c_slot_half_sizes[code & c_slot_kinds]};
}

/** Those of the counter a call of the category is charged to. */
inline syscall_time_span syscall_time_span_of(trovi_counters &counters,
                                              const trovi_evt::category &category)
{
	return syscall_time_span_of(counters, syscall_time_code_of(counters, category));
}

/**
 * Brings the counter of the code, where a call of its category is charged, into the
 * cache. The enter event knows the category and the exit mostly follows it
 * closely; among thousands of threads the exit would otherwise wait for the
 * thread's counter to come from memory. Forced inline: the compiler takes a
 * function of nothing but prefetches for one without effect and drops its
 * calls.
 */
__attribute__((always_inline)) inline void prefetch_syscall_time(trovi_counters &counters,
                                                                 uint32_t code)
{
	// The counter starts on a word and ends on one, of the size's half h
	// by its kind. The code's address, its start plus the kind, lies in its
	// first word, 2h - 8 past it in its last and h - 4 past it in a word of
	// each line between: every line the counter covers, without the kind's
	// mask.
	const char *tagged = reinterpret_cast<const char *>(&counters) + code;
	const size_t half = c_slot_half_sizes[code & c_slot_kinds];
	__builtin_prefetch(tagged, 1);
	__builtin_prefetch(tagged + half - 4, 1);
	__builtin_prefetch(tagged + 2 * half - 8, 1);
}
