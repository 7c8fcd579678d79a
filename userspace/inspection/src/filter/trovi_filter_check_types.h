// The records every field family shares: one row of a field table, the
// description of a family, and the raw form of an IPv4 network value.
#pragma once

#include "events/zek_event_info.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Flags of a field-table row.
enum filtercheck_field_flags : uint32_t
{
	EPF_NONE = 0,
	EPF_FILTER_ONLY = 1 << 0,  // not usable as a display field
	EPF_PRINT_ONLY = 1 << 1,   // hidden from field listings
	EPF_ARG_REQUIRED = 1 << 2, // must be written with a bracketed argument
	EPF_TABLE_ONLY = 1 << 3,   // meant for tables only
	EPF_INFO = 1 << 4,         // informational field
	EPF_CONVERSATION = 1 << 5, // conversation field
	EPF_IS_LIST = 1 << 6,      // extracts a list of values
	EPF_ARG_ALLOWED = 1 << 7,  // may be written with a bracketed argument
	EPF_ARG_INDEX = 1 << 8,    // the argument is a numeric index
	EPF_ARG_KEY = 1 << 9,      // the argument is a key
};

// One row of a family's field table. Plug-ins build rows of this same
// layout at run time, so it is fixed.
struct filtercheck_field_info
{
	zek_param_type m_type;
	uint32_t m_flags;
	zek_print_format m_print_format;
	char m_name[64];
	char m_display[64];
	char m_description[1024];
};
static_assert(sizeof(filtercheck_field_info) == 1164, "field-table rows have a fixed layout");
static_assert(offsetof(filtercheck_field_info, m_name) == 12,
              "field-table rows have a fixed layout");
static_assert(offsetof(filtercheck_field_info, m_display) == 76,
              "field-table rows have a fixed layout");
static_assert(offsetof(filtercheck_field_info, m_description) == 140,
              "field-table rows have a fixed layout");

// The description of one field family, filled by the family's constructor.
class filter_check_info
{
public:
	enum flags : uint32_t
	{
		FL_NONE = 0,
		FL_WORKS_ON_THREAD_TABLE = 1 << 0, // usable when filtering the thread table
		FL_HIDDEN = 1 << 1,                // left out of field listings
	};

	std::string m_name;
	std::string m_shortdesc;
	std::string m_desc;
	int32_t m_nfields = -1;
	const filtercheck_field_info *m_fields = nullptr;
	uint32_t m_flags = FL_NONE;
};

// The raw value of an IPV4NET filter value: address and mask, both in
// network byte order.
struct ipv4net
{
	uint32_t m_ip;
	uint32_t m_netmask;

	// Whether addr (network byte order) lies in the network.
	bool holds(uint32_t addr) const { return (addr & m_netmask) == (m_ip & m_netmask); }
};
