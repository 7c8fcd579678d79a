// A check whose value is a fixed text, for every event: the literal pieces
// of an output format. It has no field-table record, which is how a
// formatter tells literal text from fields.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>
#include <string>

class rawstring_check : public trovi_filter_check
{
public:
	explicit rawstring_check(const std::string &text);
	~rawstring_check() override;

	// Never names a field.
	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override;
	// Not a family: nothing to allocate.
	trovi_filter_check *allocate_new() override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

	void set_text(const std::string &text);

private:
	std::string m_text;
	uint32_t m_text_len = 0;
};
