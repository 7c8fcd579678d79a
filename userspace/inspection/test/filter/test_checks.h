// A filter check with a fixed verdict that counts its calls, and an event
// that carries nothing but its check id.
#pragma once

#include "filter/gen_event.h"
#include "filter/gen_event_filter_check.h"

class fixed_check : public gen_event_filter_check
{
public:
	fixed_check(boolop op, bool verdict, int32_t id, int *calls)
	    : m_verdict(verdict), m_calls(calls)
	{
		m_boolop = op;
		set_check_id(id);
	}

	int32_t parse_field_name(const char *, bool, bool) override { return 0; }
	void add_filter_value(const char *, uint32_t, uint32_t) override {}
	bool compare(gen_event *) override
	{
		++*m_calls;
		return m_verdict;
	}

private:
	bool m_verdict;
	int *m_calls;
};

class plain_event : public gen_event
{
public:
	uint64_t get_ts() const override { return 0; }
	uint16_t get_source() const override { return 0; }
	uint16_t get_type() const override { return 0; }
};
