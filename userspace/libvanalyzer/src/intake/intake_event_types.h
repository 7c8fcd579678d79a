// What the analyzer's intake needs of each event type, looked up once per
// event instead of computed: whether the type may go straight to its time
// charge, the category its time goes to and the counter it is charged to.
#pragma once

#include "counters/syscall_time.h"
#include "event/trovi_evt.h"
#include "events/zek_event_info.h"

#include <array>
#include <cstddef>
#include <cstdint>

/** One event type's entry. */
struct intake_event_type
{
	enum flags : uint8_t
	{
		/** Neither a parser's nor a generic system call's (whose category takes a call). */
		c_straight = 1,
		/** An I/O call: its counter is by its descriptor's kind, in its row. */
		c_io = 2,
		/** The first enter parameter is the descriptor. */
		c_uses_fd = 4,
		/**
		 * Category and slot are the event's, computed: a generic call's come
		 * from its call, an I/O category with flag bits beside it has no row.
		 */
		c_computed = 16,
		/** An exit, which ends a call. */
		c_exit = 32,
	};
	/** The category the time goes to (the accepts' is wait). */
	uint32_t m_category = 0;
	/** Not I/O: the slot; I/O: see m_row. */
	syscall_time_code m_code = c_slot_none;
	uint8_t m_flags = 0;
	/** I/O: the first of its row's slots, one per descriptor kind. */
	uint8_t m_row = 0;
};
static_assert(sizeof(intake_event_type) == 8, "a look-up takes one scaled index");

/** The table, built from the event table; the analyzer's intake keeps one. */
class intake_event_types
{
public:
	/** Subcategories, an I/O row's size. */
	static constexpr uint32_t c_kinds = trovi_evt::SC_IPC + 1;

	/** parsed_first: whether the analyzer's parsers take a type's events first. */
	explicit intake_event_types(bool (*parsed_first)(uint16_t type));

	/** The entry of an event type below ZEK_EVENT_MAX. */
	const intake_event_type &operator[](uint16_t type) const { return m_types[type]; }
	/** The slot of an I/O entry for its descriptor's kind. */
	syscall_time_code io_code(const intake_event_type &entry, uint32_t subcategory) const
	{
		return m_io_codes[static_cast<size_t>(entry.m_row) + subcategory];
	}
	/**
	 * The slot of a call of the category, as the intake charges it: an exit
	 * counts a call but of processing (category 12), which only takes time.
	 */
	static syscall_time_code code_of(trovi_counters &counters,
	                                 const trovi_evt::category &category);
	/** The slot of a call whose category was lost (the thread's previous event missing). */
	syscall_time_code unknown_code() const { return m_unknown_code; }

private:
	/** The I/O categories, each with a row: read, write, other. */
	static constexpr uint32_t c_io_rows = ZEK_EC_IO_OTHER - ZEK_EC_IO_BASE + 1;

	std::array<intake_event_type, ZEK_EVENT_MAX> m_types{};
	std::array<syscall_time_code, c_io_rows * c_kinds> m_io_codes{};
	syscall_time_code m_unknown_code = c_slot_none;
};
