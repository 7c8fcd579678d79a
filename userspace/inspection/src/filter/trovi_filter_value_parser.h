// Turns the text of a filter value into the raw bytes of a field's type, so
// that comparisons per event work on raw values. Used when a filter is
// compiled, never per event.
#pragma once

#include "events/zek_event_info.h"

#include <cstdint>

class trovi_filter_value_parser
{
public:
	/**
	 * Writes the raw form of text (NUL-terminated; len is read only to choose
	 * between IPv4 and IPv6 for IPADDR and IPNET) for type into dst and
	 * returns the bytes written. Throws trovi_exception for a text the type
	 * does not accept, a value out of the type's range, a text that does not
	 * fit dst_size and a type that takes no filter values.
	 */
	static uint32_t string_to_rawval(const char *text, uint32_t len, uint8_t *dst,
	                                 uint64_t dst_size, zek_param_type type);
};
