// The comparison of one filter check, picked once when its values are added:
// a text or number against the first value, a value in the set of values, a
// path under one of them. Evaluating one of these shapes reads the operand
// parsed at that time instead of dispatching on type and operator for every
// event. Anything else (lists, byte buffers, networks, other operators) is
// left to the generic comparison, which gives the same results.
#pragma once

#include "events/zek_event_info.h"
#include "filter/flt_compare.h"
#include "filter/gen_event_filter_check.h"

#include <cstdint>
#include <cstring>

class compiled_operand
{
public:
	enum class shape : uint8_t
	{
		generic,
		exists,
		text_eq,
		text_ne,
		text_contains,
		text_startswith,
		unsigned_number,
		signed_number,
		value_set,
		path_prefix,
	};

	// Types whose "in", "intersects" and "pmatch" test each value with "=".
	static bool compares_values_one_by_one(zek_param_type type);

	// Picks the shape of op on a single-value field of type whose first
	// filter value is first (its raw form, null-terminated for texts).
	void choose(cmpop op, zek_param_type type, const uint8_t *first);
	void clear() { m_shape = shape::generic; }

	shape get_shape() const { return m_shape; }
	cmpop get_op() const { return m_op; }
	bool is_text() const
	{
		return m_shape >= shape::text_eq && m_shape <= shape::text_startswith;
	}

	// For the text shapes: text as a C string, as the generic comparison
	// reads it. Inlined, as number_passes, into the check's compare.
	[[gnu::always_inline]] bool text_passes(const char *text) const
	{
		// The common "=" before the other shapes' tests.
		if(m_shape == shape::text_eq)
		{
			return text[0] == m_text[0] && strcmp(text, m_text) == 0;
		}
		switch(m_shape)
		{
		case shape::text_ne:
			return text[0] != m_text[0] || strcmp(text, m_text) != 0;
		case shape::text_contains:
			return strstr(text, m_text) != nullptr;
		default:
			return strncmp(text, m_text, m_text_len) == 0;
		}
	}
	// For the number shapes: value in the raw form of the field's type.
	[[gnu::always_inline]] bool number_passes(const uint8_t *value) const
	{
		if(m_shape == shape::unsigned_number)
		{
			return flt_compare_ordered(m_op, flt_read_unsigned_width(m_width, value),
			                           m_unsigned);
		}
		return flt_compare_ordered(m_op, flt_read_signed_width(m_width, value), m_signed);
	}

private:
	shape m_shape = shape::generic;
	cmpop m_op = CO_NONE;
	// The bytes of a number's raw form.
	uint32_t m_width = 8;
	const char *m_text = "";
	size_t m_text_len = 0;
	uint64_t m_unsigned = 0;
	int64_t m_signed = 0;
};
