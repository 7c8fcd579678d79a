// One test of one event field, the leaf of a filter expression. The filter
// compiler builds checks, sets the operator that joins each to the one
// before it, and hands them to a gen_event_filter, which owns them.
#pragma once

#include <cstdint>
#include <vector>

class gen_event;

// The operator joining a check to the previous one in its expression; bit 0
// is the negation.
enum boolop : int32_t
{
	BO_NONE = 0,
	BO_NOT = 1,
	BO_OR = 2,
	BO_ORNOT = 3,
	BO_AND = 4,
	BO_ANDNOT = 5,
	BO_INVALID = -1, // an expression that mixes and with or
};

// The comparison a check applies between an extracted value and the
// filter's values.
enum cmpop : int32_t
{
	CO_NONE = 0,
	CO_EQ = 1,
	CO_NE = 2,
	CO_LT = 3,
	CO_LE = 4,
	CO_GT = 5,
	CO_GE = 6,
	CO_CONTAINS = 7,
	CO_IN = 8,
	CO_EXISTS = 9,
	CO_ICONTAINS = 10,
	CO_STARTSWITH = 11,
	CO_GLOB = 12,
	CO_PMATCH = 13,
	CO_ENDSWITH = 14,
	CO_INTERSECTS = 15,
	CO_BCONTAINS = 16,
	CO_BSTARTSWITH = 17,
};

// One extracted value: bytes owned by the check or the event.
struct extract_value
{
	const uint8_t *ptr;
	uint32_t len;
};

class gen_event_filter_check
{
public:
	gen_event_filter_check() = default;
	virtual ~gen_event_filter_check() = default;
	gen_event_filter_check(const gen_event_filter_check &) = delete;
	gen_event_filter_check &operator=(const gen_event_filter_check &) = delete;

	// Returns how much of str the check consumed as its field name (its
	// implementations define the exact meaning).
	virtual int32_t parse_field_name(const char *str, bool alloc_state,
	                                 bool needed_for_filtering) = 0;
	virtual void add_filter_value(const char *str, uint32_t len, uint32_t i) = 0;
	virtual bool compare(gen_event *evt) = 0;
	virtual bool extract(gen_event *evt, std::vector<extract_value> &values,
	                     bool sanitize_strings = true)
	{
		return false;
	}
	virtual int32_t get_check_id() { return m_check_id; }

	void set_check_id(int32_t id) { m_check_id = id; }

	boolop m_boolop = BO_NONE;
	cmpop m_cmpop = CO_NONE;

private:
	int32_t m_check_id = 0;
};
